// The hydrodynamic model: the Q field relaxes, is advected and rotated by the Stokes flow of
// its own active stress, recomputed at every step (explicit Euler).
#pragma once

#include <cstdint>

#include "core/field2d.hpp"
#include "core/interrupt.hpp"
#include "core/params2d.hpp"
#include "grid2d/dynamics.hpp"
#include "grid2d/run.hpp"
#include "grid2d/stokes.hpp"

namespace kestrane {

// What a run keeps between steps: the solver of its grid, the last flow and a spare field.
struct HydroWorkspace {
    explicit HydroWorkspace(const QField2D& q) : stokes(q.nx, q.ny) {}
    StokesSolver stokes;
    VelocityField2D u;  // the flow of the last step, computed from Q before its update
    QField2D next;
};

// u = Stokes flow of q, q <- q + dt R(q), then the noise of the dry model.
void hydro_step(QField2D& q, const ActiveNematicParams& p, NoiseState& noise,
                HydroWorkspace& work);

// The dry run's driver, checks included, with the hydrodynamic step.
Result<DryRunResult> run_active_nematic_hydro(const QField2D& q_init, const ActiveNematicParams& p,
                                              std::uint64_t n_steps, std::uint64_t snap_every,
                                              InterruptPoll poll = {});
Result<DryRunResult> run_active_nematic_hydro(const QField2D& q_init, const ActiveNematicParams& p,
                                              const RunPlan2D& plan, InterruptPoll poll = {},
                                              const SnapObserver& observe = {});

}  // namespace kestrane
