#include "grid3d/run.hpp"

#include "core/large_pages.hpp"
#include "grid3d/dynamics.hpp"

namespace kestrane::grid3d {

Result<DryRun3DResult> run_dry_active_nematic_3d(const QField3D& q_init,
                                                 const ActiveNematicParams3D& params,
                                                 const RunPlan3D& plan, InterruptPoll poll) {
    if (auto error = grid_mismatch("q_init", q_init.nx, q_init.ny, q_init.nz, params)) return *error;
    const ActiveNematicParams3D p = params;
    // The run's own copy, which it sweeps over every step.
    DryRun3DResult run{QField3D::from_values(q_init.nx, q_init.ny, q_init.nz, q_init.dx,
                                             large_page_copy(q_init.values)),
                       {},
                       std::nullopt};
    std::uint64_t step = plan.start_step;
    std::vector<double> buffer;
    const std::uint64_t key = noise_key(kDryNoiseKey, plan.seed);
    bool known_finite = false;  // what the last sweep saw of the values it wrote
    auto stats = run_loop_3d<SnapStats3D>(
        plan, p, run.q, poll,
        [&](std::uint64_t at_most) { return dry_steps_3d(run.q, p, step, buffer, at_most, key, &known_finite); },
        [&](SnapStats3D&, std::uint64_t i) {
            write_snapshot(plan.out_dir, "q", i, run.q.values, {p.nx, p.ny, p.nz, 5}, plan.failures);
        },
        [&](std::uint64_t s, std::uint64_t taken) {
            if (known_finite) return true;
            run.runaway = runaway_3d("Q", run.q.values, 5, p.ny, p.nz, s, taken, p.dt);
            return !run.runaway;
        });
    if (!stats.ok()) return stats.error();
    run.stats = std::move(stats.value());
    // The one case the sweeps' own look cannot rule out: noise pushing a value at the edge of
    // the range over it in the last step.
    if (!run.runaway && plan.n_steps > 0) {
        run.runaway = runaway_3d("Q", run.q.values, 5, p.ny, p.nz, step, 1, p.dt);
    }
    return run;
}

}  // namespace kestrane::grid3d
