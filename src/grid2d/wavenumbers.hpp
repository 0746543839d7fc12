// Angular wavenumbers of the 2D spectral solves, in the transforms' index order.
#pragma once

#include <cstddef>
#include <vector>

namespace kestrane {

// k(a) = ((a - n if a > n/2 else a) 2 pi) / (n dx) for a = 0 .. n-1 (n/2 rounded down).
inline std::vector<double> wavenumbers(std::size_t n, double dx) {
    constexpr double two_pi = 6.283185307179586;
    std::vector<double> k(n);
    const double length = static_cast<double>(n) * dx;
    for (std::size_t a = 0; a < n; ++a) {
        const double s = a > n / 2 ? -static_cast<double>(n - a) : static_cast<double>(a);
        k[a] = (s * two_pi) / length;
    }
    return k;
}

}  // namespace kestrane
