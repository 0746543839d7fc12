// The coupled 3D model: Stokes flow of the active force, the Beris-Edwards update of Q in that
// flow, thermal noise, and an ETD1 Cahn-Hilliard step of the lipid fraction phi driven by the
// local order; and the run that drives it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/field3d.hpp"
#include "core/interrupt.hpp"
#include "core/params3d.hpp"
#include "core/result.hpp"
#include "grid3d/beris_step.hpp"
#include "grid3d/ch_3d.hpp"
#include "grid3d/dynamics.hpp"
#include "grid3d/run_loop.hpp"
#include "grid3d/snapshot_stats.hpp"
#include "grid3d/stokes_3d.hpp"

namespace kestrane::grid3d {

struct BechState3D {
    QField3D q;
    ScalarField3D phi;
    VelocityField3D u;  // the flow of the last step
    ActiveNematicParams3D p;
    std::uint64_t step = 0;
    std::uint64_t noise_key = kBechNoiseKey;
};

// The transforms' plans and the working storage of every stage for one grid, kept for the
// length of a run.
class BechStepper3D {
public:
    // q on the grid nx x ny x nz, phi on its own grid.
    BechStepper3D(const QField3D& q, const ScalarField3D& phi);

    // At t = step * dt: u = Stokes flow of Q; Q += dt * Beris-Edwards rhs(Q, u); noise on Q
    // (key s.noise_key); one Cahn-Hilliard step of phi with the new Q; the state's flow
    // becomes u and step is incremented.
    void step(BechState3D& s);

private:
    StokesSolver3D stokes_;
    BerisStepper3D beris_;
    CahnHilliard3D ch_;
    VelocityField3D u_;  // the flow being computed
};

// One step with plans made for it.
void bech_step_3d(BechState3D& s);

struct BechRun3DResult {
    QField3D q;
    ScalarField3D phi;
    std::vector<BechStats3D> stats;
};

// The dry run's loop with the coupled step: every snap_every-th step (none when 0) records
// statistics and writes out_dir/q_, phi_ and vel_{step index:06}.npy; stats.json follows the
// last step. A file that cannot be written is reported with one warning line and the run goes
// on. q_init and phi_init must both be on the parameter set's grid (an InvalidParams error
// naming the grids otherwise, before any step). `poll` is asked between steps.
Result<BechRun3DResult> run_bech_3d(const QField3D& q_init, const ScalarField3D& phi_init,
                                    const ActiveNematicParams3D& params, const RunPlan3D& plan,
                                    InterruptPoll poll = {});

}  // namespace kestrane::grid3d
