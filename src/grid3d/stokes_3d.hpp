// Incompressible Stokes flow of the active force -zeta_eff div Q on the periodic 3D grid,
// solved spectrally with the central-difference wavenumbers.
#pragma once

#include <cstdint>
#include <optional>

#include "core/fft.hpp"
#include "core/field3d.hpp"
#include "core/params3d.hpp"
#include "grid3d/spectral_3d.hpp"

namespace kestrane::grid3d {

struct StepKernels;

// Plans and spectral storage for one grid, kept by a run so that a step plans and allocates
// nothing. A kept solver and a fresh one give the same bits.
class StokesSolver3D {
public:
    StokesSolver3D(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz);

    // u on the grid of q (its sizes and dx). q must be on the solver's grid.
    void solve(const QField3D& q, const ActiveNematicParams3D& p, VelocityField3D& u);
    // The same with the given build of the mode loop (step_kernels.hpp); every build gives
    // the same bits.
    void solve(const QField3D& q, const ActiveNematicParams3D& p, VelocityField3D& u,
               const StepKernels& kernels);

private:
    std::uint64_t nx_, ny_, nz_;
    ComplexBuffer force_;     // fx + i fy, then fz
    ComplexBuffer velocity_;  // ux + i uy, then uz
    std::optional<Fft3d> forward_;
    std::optional<Fft3d> inverse_;
};

// f = -zeta_eff div Q by central differences, projected on divergence-free fields and divided
// by eta k^2 mode by mode; modes with k^2 < 1e-14 (the mean among them) carry no flow.
VelocityField3D stokes_solve_3d(const QField3D& q, const ActiveNematicParams3D& p);

}  // namespace kestrane::grid3d
