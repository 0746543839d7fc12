// The mode loop of the 3D Stokes solve (stokes_3d.cpp) over one row of nz modes.
#pragma once

#include <complex>
#include <cstddef>

namespace kestrane::grid3d::stokes {

using Complex = std::complex<double>;

// Row (a, b) of the spectra: modes row + c for c = 0 .. nz-1, their mirrors (-a, -b, -c) at
// mirror_row + (c == 0 ? 0 : nz - c).
struct ModeRow {
    const Complex* fxy;  // fx + i fy
    const Complex* fz;
    Complex* uxy;        // ux + i uy
    Complex* uz;
    std::size_t row, mirror_row, nz;
    double kx, ky;
    const double* kz;    // per c
    double eta;
};

using RowUpdate = void (*)(const ModeRow& r);

}  // namespace kestrane::grid3d::stokes
