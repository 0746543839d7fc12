/*
 * Runs the dry 2D model. It checks the start field and the plan before any step, then steps a copy
 * of the field through run_loop. At each record step it takes a snapshot of mean order and defect
 * counts. It stops after the first step that leaves the field non-finite. The noise state and the
 * step workspace are made once and kept across all steps.
 */
#include "grid2d/run.hpp"

#include <cstdint>
#include <utility>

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
    // The area comes from the parameter set, so a 64 x 64 grid with dx = 1 and 4 defects gives 4 /
    // 4096.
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

std::optional<KestraneError> plan_error(const RunPlan2D& plan, const ActiveNematicParams& p) {
    // Tests start_step + n_steps <= 2^64 - 1 without forming the sum, which could wrap.
    if (plan.n_steps > UINT64_MAX - plan.start_step) {
        return KestraneError::invalid_params("start_step + n_steps must be below 2^64");
    }
    // Only a continued run with noise lacks a key; a fresh run, or one without noise, passes.
    if (plan.start_step > 0 && p.noise_amp > 0.0 && !plan.seed) {
        return KestraneError::invalid_params(
            "a run with noise continued from start_step > 0 needs a seed: the noise without one "
            "is keyed by the length of the whole run, which cannot be continued; pass the same "
            "seed=... to every part of the run");
    }
    return std::nullopt;
}

Result<DryRunResult> run_dry_active_nematic(const QField2D& q_init, const ActiveNematicParams& p,
                                            std::uint64_t n_steps, std::uint64_t snap_every,
                                            InterruptPoll poll) {
    // Start step 0, no seed and no observer make this a fresh unseeded run.
    return run_dry_active_nematic(q_init, p, RunPlan2D{n_steps, snap_every, 0, std::nullopt}, std::move(poll));
}

Result<DryRunResult> run_dry_active_nematic(const QField2D& q_init, const ActiveNematicParams& p,
                                            const RunPlan2D& plan, InterruptPoll poll,
                                            const SnapObserver& observe) {
    if (auto error = check_run_start(q_init, p)) return *error;
    if (auto error = plan_error(plan, p)) return *error;
    DryRunResult result{q_init, {}, {}};
    NoiseState noise = make_noise(p, plan.n_steps, plan.seed, plan.start_step);
    DryWorkspace work;
    const double area = snapshot_area(p);
    run_loop(
        plan.n_steps, plan.snap_every, plan.start_step, poll,
        [&](std::uint64_t s) {
            // The time is global step times dt, so a continued run carries on the earlier clock.
            result.stats.push_back(snapshot(result.q, p.dt * static_cast<double>(s), area));
            if (observe) observe(s, result.q, result.stats.back());
        },
        [&](std::uint64_t step) {
            dry_step(result.q, p, noise, work);
            // The step looked at its rows as it wrote them; only the noise comes after.
            if (!work.finite || noise.rng || noise.seeded) result.runaway = q_runaway(result.q, step, p.dt);
            // A false return ends run_loop at this step with no further record, keeping the field
            // and records reached.
            return !result.runaway;
        });
    return result;
}

}  // namespace kestrane
