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

// The shortest decimal digits that read back as `value` (finite, not zero), and the
// decimal exponent of the first one: -0.0123 -> {true, "123", -2}. to_chars gives them in
// scientific form, "d.ddde[+-]xx"; every layout below is our own.
struct ShortestDigits {
    bool negative = false;
    std::string digits;
    int exponent = 0;
};

ShortestDigits shortest_digits(double value) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    ShortestDigits d;
    std::size_t pos = 0;
    if (text[0] == '-') {
        d.negative = true;
        pos = 1;
    }
    const std::size_t e = text.find('e');
    for (std::size_t k = pos; k < e; ++k) {
        if (text[k] != '.') d.digits += text[k];
    }
    d.exponent = parse_exponent(text.substr(e + 1));
    return d;
}

// Positional layout of those digits: "0.0123", "12.3", and "1230" for a whole number.
std::string positional(const ShortestDigits& d) {
    std::string out = d.negative ? "-" : "";
    const int n = static_cast<int>(d.digits.size());
    if (d.exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
        out += d.digits;
    } else if (d.exponent >= n - 1) {
        out += d.digits;
        out.append(static_cast<std::size_t>(d.exponent - (n - 1)), '0');
    } else {
        out += d.digits.substr(0, static_cast<std::size_t>(d.exponent) + 1);
        out += '.';
        out += d.digits.substr(static_cast<std::size_t>(d.exponent) + 1);
    }
    return out;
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

    const ShortestDigits d = shortest_digits(value);
    const double magnitude = std::fabs(value);
    if (magnitude >= 1e-5 && magnitude < 1e16) {
        std::string out = positional(d);
        // Whole numbers keep a ".0" so that they read as floats.
        if (d.exponent >= static_cast<int>(d.digits.size()) - 1) out += ".0";
        return out;
    }

    std::string out = d.negative ? "-" : "";
    out += d.digits[0];
    if (d.digits.size() > 1) {
        out += '.';
        out += d.digits.substr(1);
    }
    out += 'e';
    out += std::to_string(d.exponent);
    return out;
}

std::string format_plain(double value) {
    if (const char* text = non_finite_text(value)) return text;
    if (value == 0.0) return std::signbit(value) ? "-0" : "0";
    return positional(shortest_digits(value));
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

std::string quoted(const std::string& text) {
    static const char* hex = "0123456789abcdef";
    std::string out = "\"";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (u < 0x20 || u == 0x7f) {
                    out += "\\x";
                    out += hex[u >> 4];
                    out += hex[u & 15];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace kestrane
