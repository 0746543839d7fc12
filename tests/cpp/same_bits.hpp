// Bitwise equality of computed fields, for the tests that hold the builds of a loop to one
// another.
#pragma once

#include <cmath>
#include <cstring>
#include <vector>

namespace kestrane::testing {

// Equal bits, value by value; NaN matches any NaN, since its sign and payload come from
// whichever operand the processor passes on, and the compiler orders the operands of an
// addition or multiplication as it likes in every build.
inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (std::isnan(a[k]) && std::isnan(b[k])) continue;
        if (std::memcmp(&a[k], &b[k], sizeof(double)) != 0) return false;
    }
    return true;
}

}  // namespace kestrane::testing
