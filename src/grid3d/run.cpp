/*
 * Runs the dry 3D simulation. The initial field's grid is checked against the parameters, then the
 * field is copied into large pages. run_loop_3d gets a step function that advances the copy by up
 * to at_most steps and a snapshot function that writes q with shape nx, ny, nz, 5.
 */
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
                       {}};
    // step and buffer live outside the step function, so successive calls continue the step count
    // and reuse the same buffer.
    std::uint64_t step = plan.start_step;
    std::vector<double> buffer;
    const std::uint64_t key = noise_key(kDryNoiseKey, plan.seed);
    auto stats = run_loop_3d<SnapStats3D>(
        plan, p, run.q, poll, [&](std::uint64_t at_most) { return dry_steps_3d(run.q, p, step, buffer, at_most, key); },
        [&](SnapStats3D&, std::uint64_t i) {
            write_snapshot(plan.out_dir, "q", i, run.q.values, {p.nx, p.ny, p.nz, 5});
        });
    if (!stats.ok()) return stats.error();
    run.stats = std::move(stats.value());
    return run;
}

}  // namespace kestrane::grid3d
