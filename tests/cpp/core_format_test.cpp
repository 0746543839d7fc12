/*
 * Checks three ways of printing a double: a fixed count of digits after the point, an exponent
 * form, and the shortest text that reads back to the same value. Rounding works from the double's
 * exact binary value. NaN prints unsigned and infinities keep their sign.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "core/format.hpp"

namespace {

using kestrane::format_exp;
using kestrane::format_fixed;
using kestrane::format_shortest;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One row of a table: the value, the number of digits after the point, and the text expected.
struct DigitsCase {
    double value;
    int digits;
    const char* text;
};

TEST(Format, FixedRoundsTheExactBinaryValue) {
    // -kNaN also prints as plain NaN, so the sign bit of a NaN never reaches the text. Zero prints
    // with the full count of digits.
    const DigitsCase cases[] = {
        {0.5, 3, "0.500"},
        {2.0, 4, "2.0000"},
        {-1.5, 4, "-1.5000"},
        {0.0, 4, "0.0000"},
        {0.0005, 3, "0.001"},   // stored slightly above the half
        {2.675, 2, "2.67"},     // stored slightly below the half
        {0.125, 2, "0.12"},     // an exact tie goes to even
        {0.375, 2, "0.38"},
        {9.9996, 3, "10.000"},  // carries into a new leading digit
        {1e20, 1, "100000000000000000000.0"},
        {kNaN, 3, "NaN"},
        {-kNaN, 4, "NaN"},
        {kInf, 3, "inf"},
        {-kInf, 4, "-inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_fixed(c.value, c.digits), c.text) << c.value << " at " << c.digits;
    }
}

TEST(Format, ExponentHasNoPlusSignAndNoLeadingZeros) {
    // digits counts the digits after the point, so 0 digits leaves no point ("1e5"). 5e-324 is the
    // smallest subnormal, and its exact value starts 4.9406..., hence "4.941e-324".
    const DigitsCase cases[] = {
        {0.00123, 4, "1.2300e-3"},
        {25.0, 4, "2.5000e1"},
        {0.0, 4, "0.0000e0"},
        {-0.5, 4, "-5.0000e-1"},
        {1.0, 4, "1.0000e0"},
        {9.99996, 4, "1.0000e1"},  // rounds up across a power of ten
        {9.99994, 4, "9.9999e0"},
        {0.001, 3, "1.000e-3"},
        {1e300, 4, "1.0000e300"},
        {-1e-300, 4, "-1.0000e-300"},
        {5e-324, 3, "4.941e-324"},
        {123456.0, 0, "1e5"},
        {kNaN, 4, "NaN"},
        {kInf, 4, "inf"},
        {-kInf, 4, "-inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_exp(c.value, c.digits), c.text) << c.value << " at " << c.digits;
    }
}

// Magnitudes in [1e-5, 1e16) print positionally and keep a ".0" when whole. Outside that range the
// exponent form drops the point when only one digit is needed. Negative zero keeps its sign.
TEST(Format, ShortestLayout) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.001, "0.001"},
        {1e-7, "1e-7"},
        {1.0, "1.0"},
        {100.0, "100.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.25, "0.25"},
        {0.1, "0.1"},
        {-1234.5, "-1234.5"},
        {123.456, "123.456"},
        {0.30000000000000004, "0.30000000000000004"},
        {1e-5, "0.00001"},           // lower edge of the positional range
        {9.999e-6, "9.999e-6"},      // just below it
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e16"},              // upper edge, exclusive
        {1.5e20, "1.5e20"},
        {-2.5e-9, "-2.5e-9"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {kNaN, "NaN"},
        {kInf, "inf"},
        {-kInf, "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_shortest(c.value), c.text) << c.value;
}

TEST(Format, ShortestReadsBackExactly) {
    std::mt19937_64 gen(7);
    // Decimal exponents from -320 to 300 reach into the subnormals at the low end.
    std::uniform_int_distribution<int> exponent(-320, 300);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    for (int k = 0; k < 2000; ++k) {
        const double x = mantissa(gen) * std::pow(10.0, exponent(gen));
        const std::string text = format_shortest(x);
        // The text must parse back to the identical double, not merely a close one.
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), x) << text;
        // Positional output always carries a point, exponent output never a plus sign.
        EXPECT_TRUE(text.find('.') != std::string::npos || text.find('e') != std::string::npos)
            << text;
        EXPECT_EQ(text.find('+'), std::string::npos) << text;
    }
}

}  // namespace
