/*
 * Advances the hydrodynamic model one explicit step at a time. Each step computes the Stokes flow
 * of the current Q, writes the Euler update into the spare field of the workspace, makes it
 * current and adds the dry model's noise. The driver wraps these steps with start and plan checks,
 * snapshots and a runaway test.
 */
#include "grid2d/hydro.hpp"

#include <utility>

#include "grid2d/flow_terms.hpp"
#include "grid2d/run_loop.hpp"

namespace kestrane {

void hydro_step(QField2D& q, const ActiveNematicParams& p, NoiseState& noise,
                HydroWorkspace& work) {
    // The flow must come from q before its update, since the update reads it.
    work.stokes.solve(q, p, work.u);
    hydro_euler_update(q, work.u, p, work.next);
    // The new field becomes current; the old buffer is reused as the next step's output.
    std::swap(q, work.next);
    add_noise(q, p, noise);
}

Result<DryRunResult> run_active_nematic_hydro(const QField2D& q_init, const ActiveNematicParams& p,
                                              std::uint64_t n_steps, std::uint64_t snap_every,
                                              InterruptPoll poll) {
    // A plan made of the two counts, with its third member 0 and its fourth empty.
    return run_active_nematic_hydro(q_init, p, RunPlan2D{n_steps, snap_every, 0, std::nullopt}, std::move(poll));
}

Result<DryRunResult> run_active_nematic_hydro(const QField2D& q_init, const ActiveNematicParams& p,
                                              const RunPlan2D& plan, InterruptPoll poll,
                                              const SnapObserver& observe) {
    if (auto error = check_run_start(q_init, p)) return *error;
    if (auto error = plan_error(plan, p)) return *error;
    DryRunResult result{q_init, {}, {}};
    NoiseState noise = make_noise(p, plan.n_steps, plan.seed, plan.start_step);
    HydroWorkspace work(result.q);
    const double area = snapshot_area(p);
    run_loop(
        plan.n_steps, plan.snap_every, plan.start_step, poll,
        [&](std::uint64_t s) {
            // A snapshot's time is dt times its step index.
            result.stats.push_back(snapshot(result.q, p.dt * static_cast<double>(s), area));
            if (observe) observe(s, result.q, result.stats.back());
        },
        [&](std::uint64_t step) {
            hydro_step(result.q, p, noise, work);
            result.runaway = q_runaway(result.q, step, p.dt);
            // The step reports false once the field runs away.
            return !result.runaway;
        });
    return result;
}

}  // namespace kestrane
