/*
 * Builds the FFT plan for stacked 3D fields and the wavenumber table of the periodic central
 * difference.
 */
#include "grid3d/spectral_3d.hpp"

#include <cmath>

#include "core/field3d.hpp"

namespace kestrane::grid3d {

namespace {

// A single field needs no outer loop. Several fields add an axis of length count whose stride is
// one whole grid.
std::vector<FftAxis> stack_loop(std::size_t count, std::size_t n) {
    if (count == 1) return {};
    return {{count, static_cast<std::ptrdiff_t>(n)}};
}

}  // namespace

// Axis strides ny*nz, nz and 1 match the row-major layout, with z varying fastest.
Fft3d::Fft3d(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, std::size_t count,
             FftDirection direction)
    : plan_({{nx, static_cast<std::ptrdiff_t>(ny * nz)},
             {ny, static_cast<std::ptrdiff_t>(nz)},
             {nz, 1}},
            stack_loop(count, vertex_count(nx, ny, nz)), direction) {}

std::vector<double> central_wavenumbers(std::size_t n, double dx) {
    constexpr double two_pi = 6.283185307179586;
    std::vector<double> k(n);
    for (std::size_t m = 0; m < n; ++m) {
        // For n = 8, m = 0..4 gives s = 0..4 and m = 5..7 gives s = -3..-1. At s = 4, sin(pi) is
        // about 0, so the highest mode gets no derivative.
        const double s = m <= n / 2 ? static_cast<double>(m) : -static_cast<double>(n - m);
        k[m] = std::sin(two_pi * s / static_cast<double>(n)) / dx;
    }
    return k;
}

}  // namespace kestrane::grid3d
