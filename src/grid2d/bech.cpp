/*
 * Runs the coupled Q and phi model on top of the shared run loop. It checks the starting fields
 * and the plan, copies them into the result, and builds the noise, hydrodynamic, transfer and
 * Cahn-Hilliard workspaces once, so that every step reuses them. Each step advances Q with the
 * flow, maps the new Q to Q_lip and advances phi with Q_lip and that same flow. Each record joins
 * Q's defect statistics with phi's moments.
 */
#include "grid2d/bech.hpp"

#include <utility>

#include "grid2d/cahn_hilliard.hpp"
#include "grid2d/hydro.hpp"
#include "grid2d/k0_transfer.hpp"
#include "grid2d/run.hpp"
#include "grid2d/run_guard.hpp"
#include "grid2d/run_loop.hpp"

namespace kestrane {

// Q's part comes from the dry run's snapshot; phi adds its mean, variance and mean squared
// gradient.
BechStats bech_snapshot(const QField2D& q, const ScalarField2D& phi, double time, double area) {
    const SnapStats s = snapshot(q, time, area);
    BechStats b;
    b.time = s.time;
    b.mean_s = s.mean_s;
    b.n_defects = s.n_defects;
    b.n_plus = s.n_plus;
    b.n_minus = s.n_minus;
    b.defect_density = s.defect_density;
    b.mean_phi = phi.mean_value();
    b.phi_variance = phi.variance();
    b.mean_grad_phi_sq = phi.mean_gradient_sq();
    return b;
}

Result<BechRunResult> run_bech(const QField2D& q_init, const ScalarField2D& phi_init,
                               const ActiveNematicParams& p, std::uint64_t n_steps,
                               std::uint64_t snap_every, InterruptPoll poll) {
    // Wraps the counts in a plan whose other two fields are 0 and std::nullopt, with no observer.
    return run_bech(q_init, phi_init, p, RunPlan2D{n_steps, snap_every, 0, std::nullopt}, std::move(poll));
}

Result<BechRunResult> run_bech(const QField2D& q_init, const ScalarField2D& phi_init,
                               const ActiveNematicParams& p, const RunPlan2D& plan,
                               InterruptPoll poll, const BechObserver& observe) {
    // Each check returns its error before any copy or workspace is made; phi_init must match p's
    // grid and spacing, and every value must be finite.
    if (auto error = check_run_start(q_init, p)) return *error;
    if (auto error = run_grid_mismatch("phi_init", phi_init.nx, phi_init.ny, phi_init.dx, p)) {
        return *error;
    }
    if (auto error = non_finite_start("phi_init", phi_init.values, 1, phi_init.ny)) return *error;
    if (auto error = plan_error(plan, p)) return *error;
    BechRunResult result{q_init, phi_init, {}, {}};
    NoiseState noise = make_noise(p, plan.n_steps, plan.seed, plan.start_step);
    const double area = snapshot_area(p);
    HydroWorkspace hydro(result.q);
    K0Transfer transfer(result.q.nx, result.q.ny, result.q.dx, p.xi_l);
    CahnHilliardStepper cahn_hilliard(result.phi.nx, result.phi.ny);
    QField2D q_lip;
    run_loop(
        plan.n_steps, plan.snap_every, plan.start_step, poll,
        [&](std::uint64_t s) {
            // Record time is p.dt times the step number, so step 0 is time 0.
            result.stats.push_back(
                bech_snapshot(result.q, result.phi, p.dt * static_cast<double>(s), area));
            if (observe) observe(s, result.q, result.phi, result.stats.back());
        },
        [&](std::uint64_t step) {
            // Order matters: phi is stepped after Q, with Q_lip from the updated Q but the flow Q
            // was advanced with.
            hydro_step(result.q, p, noise, hydro);  // keeps the flow it used in hydro.u
            transfer.apply(result.q, q_lip);
            cahn_hilliard.step(result.phi, q_lip, hydro.u, p);
            result.runaway = q_runaway(result.q, step, p.dt);
            // phi is checked only while Q is still finite, so the first field to run away is the
            // one reported; the step returns false once either has.
            if (!result.runaway) {
                result.runaway = runaway_after("phi", result.phi.values, 1, result.phi.ny, step, p.dt);
            }
            return !result.runaway;
        });
    return result;
}

}  // namespace kestrane
