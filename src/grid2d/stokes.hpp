// Incompressible Stokes flow driven by the active stress sigma = zeta Q, solved spectrally
// through the stream function on the periodic 2D grid.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/fft.hpp"
#include "core/field2d.hpp"
#include "core/params2d.hpp"

namespace kestrane {

namespace flow {
struct FlowKernels;
}

// Plans and spectral storage for one grid, kept by a run so that a step allocates nothing.
// Solving with a fresh solver or a kept one gives the same bits.
class StokesSolver {
public:
    StokesSolver(std::uint64_t nx, std::uint64_t ny);

    // u (resized to q's grid, spacing q.dx) from the active stress of q. The activity map,
    // when present, must have at least one entry per vertex (fewer is an internal failure).
    void solve(const QField2D& q, const ActiveNematicParams& p, VelocityField2D& u);
    // The same with the given build of the mode loops (flow_rows.hpp); every build gives the
    // same bits.
    void solve(const QField2D& q, const ActiveNematicParams& p, VelocityField2D& u,
               const flow::FlowKernels& kernels);

private:
    std::uint64_t nx_;
    std::uint64_t ny_;
    ComplexBuffer spectra_;     // sigma1 + i sigma2, later u + i v
    std::vector<double> rows_;  // per run of the mode loop, two rows each of the u and v spectra
    std::optional<Fft2d> forward_;
    std::optional<Fft2d> inverse_;
};

VelocityField2D stokes_solve(const QField2D& q, const ActiveNematicParams& p);

}  // namespace kestrane
