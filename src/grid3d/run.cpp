#include "grid3d/run.hpp"

#include "grid3d/dynamics.hpp"

namespace kestrane::grid3d {

Result<DryRun3DResult> run_dry_active_nematic_3d(const QField3D& q_init,
                                                 const ActiveNematicParams3D& params,
                                                 const RunPlan3D& plan, InterruptPoll poll) {
    if (auto error = grid_mismatch("q_init", q_init.nx, q_init.ny, q_init.nz, params)) return *error;
    const ActiveNematicParams3D p = params;
    DryRun3DResult run{q_init, {}};
    std::uint64_t step = plan.start_step;
    std::vector<double> buffer;
    auto stats = run_loop_3d<SnapStats3D>(
        plan, p, run.q, poll, [&] { dry_step_3d(run.q, p, step, buffer); },
        [&](SnapStats3D&, std::uint64_t i) {
            write_snapshot(plan.out_dir, "q", i, run.q.values, {p.nx, p.ny, p.nz, 5});
        });
    if (!stats.ok()) return stats.error();
    run.stats = std::move(stats.value());
    return run;
}

}  // namespace kestrane::grid3d
