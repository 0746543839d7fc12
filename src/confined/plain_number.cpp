/*
 * Writes a finite double in positional notation: std::to_chars gives the shortest round-trip
 * digits in scientific form, the sign and point are stripped, and the exponent places the decimal
 * point again; NaN, infinities and signed zero get fixed spellings.
 */
#include "confined/plain_number.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace kestrane {

std::string format_plain(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0.0) return std::signbit(value) ? "-0" : "0";

    // Shortest round-trip digits in scientific form "d.ddde[+-]xx"; laid out positionally.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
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
    int exponent = 0;
    std::string_view exponent_text = text.substr(e + 1);
    if (!exponent_text.empty() && exponent_text[0] == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    const int n = static_cast<int>(digits.size());
    // Negative exponent: 1e-7 has digits "1" and exponent -7, so "0." is followed by six zeros and
    // then "1".
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    } else if (exponent >= n - 1) {
        out += digits;
        out.append(static_cast<std::size_t>(exponent - (n - 1)), '0');
    } else {
        // The point falls inside the digits: 123.45 has digits "12345" and exponent 2, giving
        // "123", ".", "45".
        out += digits.substr(0, static_cast<std::size_t>(exponent) + 1);
        out += '.';
        out += digits.substr(static_cast<std::size_t>(exponent) + 1);
    }
    return out;
}

}  // namespace kestrane
