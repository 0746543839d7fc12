// Shared pieces of the 3D spectral solves: the 3D transform of a few stacked grid fields and
// the central-difference wavenumbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/fft.hpp"

namespace kestrane::grid3d {

// Unnormalised 3D transform of `count` row-major nx x ny x nz arrays stored one after the
// other, in place.
class Fft3d {
public:
    Fft3d(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, std::size_t count,
          FftDirection direction);
    void execute(ComplexBuffer& data) const { plan_.execute(data); }

private:
    FftPlan plan_;
};

// sin(2 pi s / n) / dx for the mode indices m = 0 .. n-1, s = m if m <= n/2 (rounded down)
// and m - n otherwise: the symbol of the periodic central difference over 2 dx.
std::vector<double> central_wavenumbers(std::size_t n, double dx);

// Index of the mode -m along an axis of n points.
inline std::size_t mirror_mode(std::size_t m, std::size_t n) { return m == 0 ? 0 : n - m; }

}  // namespace kestrane::grid3d
