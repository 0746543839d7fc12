// The coupled 3D step on x slabs: the single-process step's pieces, with the Stokes and
// Cahn-Hilliard transforms distributed and the halos of Q and of the flow exchanged before
// the stencils that reach across a slab's edge.
#pragma once

#include <cstdint>
#include <vector>

#include "core/field3d.hpp"
#include "core/params3d.hpp"
#include "grid3d/beris_step.hpp"
#include "grid3d/ch_3d.hpp"
#include "mpi3d/slab.hpp"
#include "mpi3d/slab_fft.hpp"

namespace kestrane::mpi3d {

// This rank's part of the coupled state. q and u hold the slab with a halo plane each side,
// phi the slab alone.
struct SlabBechState {
    QField3D q;
    VelocityField3D u;
    ScalarField3D phi;
    std::uint64_t step = 0;
    std::uint64_t noise_key = 0;
};

class SlabBechStepper {
public:
    // Collective: plans the transforms. p is kept by reference for the life of the stepper.
    SlabBechStepper(const Slab& slab, const ActiveNematicParams3D& p, double dx);

    // The single-process step at t = step * dt; collective.
    void step(SlabBechState& s);

private:
    void solve_flow(SlabBechState& s);
    void step_phi(SlabBechState& s);

    const Slab& slab_;
    const ActiveNematicParams3D& p_;
    std::vector<double> kx_, ky_, kz_;
    std::vector<grid3d::ChMode> ch_modes_;  // per spectral entry of this rank
    std::vector<double> k2_;
    std::vector<Complex> force_xy_, force_z_;  // the active force on the slab with halos
    SlabFft force_;     // fx, fy, fz per vertex
    SlabFft velocity_;  // ux + i uy, uz per vertex
    SlabFft phi_fwd_;   // phi, drive per vertex
    SlabFft phi_inv_;   // the new phi
    grid3d::BerisStepper3D beris_;
};

}  // namespace kestrane::mpi3d
