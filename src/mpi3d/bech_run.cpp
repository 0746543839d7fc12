/*
 * Runs the distributed 3D Bech model on one slab per rank. It checks the initial fields' grids and
 * opens the run, then loads q with one halo plane on each side and phi without halo, and starts u
 * at zero. The generic loop then alternates stepper steps, measurements, and per-field snapshot
 * writes. After the loop it optionally gathers the whole q and phi onto rank 0. The per-process
 * comm_times figures are reset before the loop and counted per step.
 */
#include "mpi3d/comm_times.hpp"
#include "mpi3d/runs.hpp"
#include "mpi3d/slab_bech.hpp"
#include "mpi3d/slab_io.hpp"
#include "mpi3d/slab_run.hpp"

namespace kestrane::mpi3d {

Result<grid3d::BechRun3DResult> run_bech_3d(MPI_Comm comm, const Initial<QField3D>& q_init,
                                            const Initial<ScalarField3D>& phi_init,
                                            const ActiveNematicParams3D& params,
                                            const grid3d::RunPlan3D& plan, const RunOptions& options) {
    // phi_init is checked only when q_init passed, so at most the first mismatch goes to open_run.
    std::optional<KestraneError> refused = initial_grid_mismatch("q_init", q_init, params);
    if (!refused) refused = initial_grid_mismatch("phi_init", phi_init, params);
    Slab slab;
    if (auto error = open_run(comm, params, plan, options, source_of(q_init), source_of(phi_init), refused, slab)) {
        return *error;
    }
    const ActiveNematicParams3D p = params;
    constexpr std::size_t C = QField3D::kComponents;
    const std::size_t plane = slab.plane_vertices();
    const double dx = q_init.dx(p), phi_dx = phi_init.dx(p);

    SlabBechState state;
    state.step = plan.start_step;
    state.noise_key = grid3d::noise_key(grid3d::kBechNoiseKey, plan.seed);
    // q gets one halo plane per side (slab.planes + 2 planes); phi is read with no halo and holds
    // slab.planes planes.
    auto q_planes = initial_planes(slab, q_init, "q_init", C, 1);
    if (!q_planes.ok()) return q_planes.error();
    state.q = QField3D{slab.planes + 2, slab.ny, slab.nz, dx, std::move(q_planes.value())};
    auto phi_planes = initial_planes(slab, phi_init, "phi_init", 1, 0);
    if (!phi_planes.ok()) return phi_planes.error();
    state.phi = ScalarField3D{slab.planes, slab.ny, slab.nz, phi_dx, std::move(phi_planes.value())};
    state.u = VelocityField3D::zeros(slab.planes + 2, slab.ny, slab.nz, dx);
    // Reset here, so the figures afterwards cover only this run's steps.
    comm_times() = {};
    SlabBechStepper stepper(slab, p, dx);
    InterruptPoll poll = collective_poll(slab, options.stop, plan.n_steps);
    SlabMeasure measure(slab, plan, p);
    measure.prime(state.q);
    auto stats = grid3d::run_loop_with<grid3d::BechStats3D>(
        plan, p.dt, poll, [&] {
            stepper.step(state);
            ++comm_times().steps;
        },
        [&](std::uint64_t s) { return measure.measure<grid3d::BechStats3D>(state.q, &state.phi.values, s); },
        [&](grid3d::BechStats3D&, std::uint64_t i) {
            // q and u skip their first halo plane by an offset of one plane times their component
            // count; phi has no halo and starts at offset 0.
            write_slab_snapshot(slab, plan.out_dir, "q", i, state.q.values.data() + C * plane, C);
            write_slab_snapshot(slab, plan.out_dir, "phi", i, state.phi.values.data(), 1);
            write_slab_snapshot(slab, plan.out_dir, "vel", i, state.u.values.data() + 3 * plane, 3);
        },
        slab.rank == 0);
    if (!stats.ok()) return stats.error();
    grid3d::BechRun3DResult run;
    run.stats = std::move(stats.value());
    // Without gathering, every rank returns the statistics alone.
    if (!options.gather) return run;
    // Both gathers are made on every rank. Only rank 0 builds the whole fields, and the other
    // ranks return without them.
    std::vector<double> q_whole = gather_interior(slab, state.q.values, C);
    std::vector<double> phi_whole = gather_field(slab, state.phi.values.data(), 1);
    if (slab.rank == 0) {
        run.q = QField3D::from_values(p.nx, p.ny, p.nz, dx, std::move(q_whole));
        run.phi = ScalarField3D::from_values(p.nx, p.ny, p.nz, phi_dx, std::move(phi_whole));
    }
    return run;
}

}  // namespace kestrane::mpi3d
