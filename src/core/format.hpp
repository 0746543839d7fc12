// The library's number formats, used by every repr and message.
#pragma once

#include <cstdint>
#include <string>

namespace kestrane {

// Positional notation with `digits` after the point: 0.5 -> "0.500" for digits = 3.
// NaN prints as "NaN", infinities as "inf" and "-inf".
std::string format_fixed(double value, int digits);

// Exponent notation, one digit before the point, `digits` after it, the exponent with
// no plus sign and no leading zeros: 0.00123 -> "1.2300e-3", 0.0 -> "0.0000e0".
std::string format_exp(double value, int digits);

// Shortest text that reads back as the same double ("0.001", "1e-7", "1.0").
std::string format_shortest(double value);

// The same digits, always positional and with no fractional part for a whole number: labels
// and messages of walls and meshes (2.0 -> "2", 0.9 -> "0.9", 1e-7 -> "0.0000001").
std::string format_plain(double value);

// The decimal digits of a * b, exact even where the product overflows 64 bits: messages
// about impossible sizes state the true size, not a wrapped one.
std::string exact_product(std::uint64_t a, std::uint64_t b);

// `"text"` with backslash escapes for quotes, backslashes and control characters, as a
// message shows a string the user gave.
std::string quoted(const std::string& text);

}  // namespace kestrane
