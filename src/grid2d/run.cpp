#include "grid2d/run.hpp"

#include "grid2d/defect_scan.hpp"
#include "grid2d/dynamics.hpp"
#include "grid2d/run_guard.hpp"
#include "grid2d/run_loop.hpp"

namespace kestrane {

SnapStats snapshot(const QField2D& q, double time, double area) {
    constexpr double half_pi = 1.5707963267948966;
    const DefectCounts counts = count_defects(q, half_pi);
    SnapStats s;
    s.time = time;
    s.mean_s = q.mean_order_param();
    s.n_defects = counts.n_defects;
    s.n_plus = counts.n_plus;
    s.n_minus = counts.n_minus;
    s.defect_density = static_cast<double>(s.n_defects) / area;
    return s;
}

std::optional<KestraneError> check_run_start(const QField2D& q_init, const ActiveNematicParams& p) {
    if (auto error = run_grid_mismatch("q_init", q_init.nx, q_init.ny, q_init.dx, p)) return error;
    return non_finite_start("q_init", q_init.values, 2, q_init.ny);
}

std::optional<std::string> q_runaway(const QField2D& q, std::uint64_t step, double dt) {
    return runaway_after("Q", q.values, 2, q.ny, step, dt);
}

Result<DryRunResult> run_dry_active_nematic(const QField2D& q_init, const ActiveNematicParams& p,
                                            std::uint64_t n_steps, std::uint64_t snap_every,
                                            InterruptPoll poll) {
    if (auto error = check_run_start(q_init, p)) return *error;
    DryRunResult result{q_init, {}, {}};
    NoiseState noise = make_noise(p, n_steps);
    DryWorkspace work;
    const double area = snapshot_area(p);
    run_loop(
        n_steps, snap_every, poll,
        [&](std::uint64_t i) {
            result.stats.push_back(snapshot(result.q, p.dt * static_cast<double>(i), area));
        },
        [&](std::uint64_t step) {
            dry_step(result.q, p, noise, work);
            // The step looked at its rows as it wrote them; only the noise comes after.
            if (!work.finite || noise.rng) result.runaway = q_runaway(result.q, step, p.dt);
            return !result.runaway;
        });
    return result;
}

}  // namespace kestrane
