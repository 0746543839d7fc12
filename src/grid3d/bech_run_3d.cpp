/*
 * Runs the coupled 3D model from initial Q and phi. It checks both grids against the parameters,
 * builds a state that starts at plan.start_step with a zero flow and a noise key derived from the
 * seed, then lets run_loop_3d alternate the stepper with snapshot recording. The final Q, phi and
 * statistics form the result; otherwise the loop's error is passed through.
 */
#include "grid3d/bech_3d.hpp"

namespace kestrane::grid3d {

Result<BechRun3DResult> run_bech_3d(const QField3D& q_init, const ScalarField3D& phi_init,
                                    const ActiveNematicParams3D& params, const RunPlan3D& plan,
                                    InterruptPoll poll) {
    if (auto error = grid_mismatch("q_init", q_init.nx, q_init.ny, q_init.nz, params)) return *error;
    if (auto error = grid_mismatch("phi_init", phi_init.nx, phi_init.ny, phi_init.nz, params)) {
        return *error;
    }
    BechState3D state{q_init, phi_init,
                      VelocityField3D::zeros(params.nx, params.ny, params.nz, params.dx), params,
                      plan.start_step, noise_key(kBechNoiseKey, plan.seed)};
    const ActiveNematicParams3D& p = state.p;
    // The stepper is built after the state, from the state's own fields, so its plans match the
    // grids that step() will update.
    BechStepper3D stepper(state.q, state.phi);
    auto stats = run_loop_3d<BechStats3D>(
        plan, p, state.q, poll, [&] { stepper.step(state); },
        [&](BechStats3D& record, std::uint64_t i) {
            record.mean_phi = state.phi.mean();
            write_snapshot(plan.out_dir, "q", i, state.q.values, {p.nx, p.ny, p.nz, 5});
            write_snapshot(plan.out_dir, "phi", i, state.phi.values, {p.nx, p.ny, p.nz, 1});
            // state.u is the flow of the most recent step, because step() swaps it in; a snapshot
            // taken before any step writes the zero flow set above.
            write_snapshot(plan.out_dir, "vel", i, state.u.values, {p.nx, p.ny, p.nz, 3});
        });
    if (!stats.ok()) return stats.error();
    return BechRun3DResult{std::move(state.q), std::move(state.phi), std::move(stats.value())};
}

}  // namespace kestrane::grid3d
