#include "grid2d/hydro.hpp"

#include <utility>

#include "grid2d/flow_terms.hpp"
#include "grid2d/run_loop.hpp"

namespace kestrane {

void hydro_step(QField2D& q, const ActiveNematicParams& p, NoiseState& noise,
                HydroWorkspace& work) {
    work.stokes.solve(q, p, work.u);
    hydro_euler_update(q, work.u, p, work.next);
    std::swap(q, work.next);
    add_noise(q, p, noise);
}

Result<DryRunResult> run_active_nematic_hydro(const QField2D& q_init, const ActiveNematicParams& p,
                                              std::uint64_t n_steps, std::uint64_t snap_every,
                                              InterruptPoll poll) {
    if (auto error = check_run_start(q_init, p)) return *error;
    DryRunResult result{q_init, {}, {}};
    NoiseState noise = make_noise(p, n_steps);
    HydroWorkspace work(result.q);
    const double area = snapshot_area(p);
    run_loop(
        n_steps, snap_every, poll,
        [&](std::uint64_t i) {
            result.stats.push_back(snapshot(result.q, p.dt * static_cast<double>(i), area));
        },
        [&](std::uint64_t step) {
            hydro_step(result.q, p, noise, work);
            result.runaway = q_runaway(result.q, step, p.dt);
            return !result.runaway;
        });
    return result;
}

}  // namespace kestrane
