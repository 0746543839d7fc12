#include "core/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kestrane {

namespace {

// Not-a-number and the infinities print the same in every format; nullptr means finite.
const char* non_finite_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    return nullptr;
}

std::string printf_double(const char* format, int digits, double value) {
    // 1e308 with a few hundred decimals still fits: printf tells the length first.
    const int length = std::snprintf(nullptr, 0, format, digits, value);
    if (length < 0) return {};
    std::string out(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, digits, value);
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// Reads the exponent after the 'e' of a C-style number ("+05", "-12").
int parse_exponent(std::string_view text) {
    int exponent = 0;
    std::size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    std::from_chars(text.data() + pos, text.data() + text.size(), exponent);
    return negative ? -exponent : exponent;
}

}  // namespace

std::string format_fixed(double value, int digits) {
    if (const char* text = non_finite_text(value)) return text;
    if (digits < 0) digits = 0;
    // printf rounds the exact binary value to nearest, ties to even.
    return printf_double("%.*f", digits, value);
}

std::string format_exp(double value, int digits) {
    if (const char* text = non_finite_text(value)) return text;
    if (digits < 0) digits = 0;
    // printf also carries a round-up across a power of ten into the exponent
    // (9.99996 at 4 digits is 1.0000e+01); only the exponent needs rewriting.
    const std::string c_text = printf_double("%.*e", digits, value);
    const std::size_t e = c_text.find('e');
    if (e == std::string::npos) return c_text;
    return c_text.substr(0, e + 1) +
           std::to_string(parse_exponent(std::string_view(c_text).substr(e + 1)));
}

std::string format_shortest(double value) {
    if (const char* text = non_finite_text(value)) return text;
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";

    // The shortest round-trip digits come from to_chars in scientific form,
    // "d.ddde[+-]xx"; the layout below is our own.
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));

    std::string out;
    std::size_t pos = 0;
    if (text[0] == '-') {
        out += '-';
        pos = 1;
    }
    const std::size_t e = text.find('e');
    std::string digits;
    for (std::size_t k = pos; k < e; ++k) {
        if (text[k] != '.') digits += text[k];
    }
    const int exponent = parse_exponent(text.substr(e + 1));

    const double magnitude = std::fabs(value);
    if (magnitude >= 1e-5 && magnitude < 1e16) {
        const int n = static_cast<int>(digits.size());
        if (exponent < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else if (exponent >= n - 1) {
            out += digits;
            out.append(static_cast<std::size_t>(exponent - (n - 1)), '0');
            out += ".0";
        } else {
            out += digits.substr(0, static_cast<std::size_t>(exponent) + 1);
            out += '.';
            out += digits.substr(static_cast<std::size_t>(exponent) + 1);
        }
        return out;
    }

    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(exponent);
    return out;
}

std::string exact_product(std::uint64_t a, std::uint64_t b) {
    unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(p % 10)));
        p /= 10;
    } while (p != 0);
    return digits;
}

}  // namespace kestrane
