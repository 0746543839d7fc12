#include "mpi3d/comm_times.hpp"
#include "mpi3d/runs.hpp"
#include "mpi3d/slab_bech.hpp"
#include "mpi3d/slab_io.hpp"
#include "mpi3d/slab_run.hpp"

namespace kestrane::mpi3d {

Result<grid3d::BechRun3DResult> run_bech_3d(MPI_Comm comm, const QField3D& q_init,
                                            const ScalarField3D& phi_init,
                                            const ActiveNematicParams3D& params,
                                            const grid3d::RunPlan3D& plan, StopCheck* stop) {
    if (auto error = grid3d::grid_mismatch("q_init", q_init.nx, q_init.ny, q_init.nz, params)) return *error;
    if (auto error = grid3d::grid_mismatch("phi_init", phi_init.nx, phi_init.ny, phi_init.nz, params)) {
        return *error;
    }
    Slab slab;
    if (auto error = make_slab(comm, params.nx, params.ny, params.nz, slab)) return *error;
    const ActiveNematicParams3D p = params;
    constexpr std::size_t C = QField3D::kComponents;
    const std::size_t plane = slab.plane_vertices();

    SlabBechState state;
    state.step = plan.start_step;
    state.q = QField3D{slab.planes + 2, slab.ny, slab.nz, q_init.dx, slab_with_halo(slab, q_init.values, C)};
    state.u = VelocityField3D::zeros(slab.planes + 2, slab.ny, slab.nz, q_init.dx);
    const auto phi_first = phi_init.values.begin() + static_cast<std::ptrdiff_t>(plane * slab.x0);
    state.phi = ScalarField3D{slab.planes, slab.ny, slab.nz, phi_init.dx,
                              std::vector<double>(phi_first, phi_first + static_cast<std::ptrdiff_t>(slab.vertices()))};
    comm_times() = {};
    SlabBechStepper stepper(slab, p, q_init.dx);
    InterruptPoll poll = collective_poll(slab, stop, plan.n_steps);
    SlabMeasure measure(slab, plan, p);
    if (!grid3d::plan_error(plan)) measure.prime(state.q);
    auto stats = grid3d::run_loop_with<grid3d::BechStats3D>(
        plan, p.dt, poll, [&] {
            stepper.step(state);
            ++comm_times().steps;
        },
        [&](std::uint64_t s) { return measure.measure<grid3d::BechStats3D>(state.q, &state.phi.values, s); },
        [&](grid3d::BechStats3D&, std::uint64_t i) {
            write_slab_snapshot(slab, plan.out_dir, "q", i, state.q.values.data() + C * plane, C);
            write_slab_snapshot(slab, plan.out_dir, "phi", i, state.phi.values.data(), 1);
            write_slab_snapshot(slab, plan.out_dir, "vel", i, state.u.values.data() + 3 * plane, 3);
        },
        slab.rank == 0);
    if (!stats.ok()) return stats.error();
    grid3d::BechRun3DResult run;
    run.stats = std::move(stats.value());
    std::vector<double> q_whole = gather_interior(slab, state.q.values, C);
    std::vector<double> phi_whole = gather_field(slab, state.phi.values.data(), 1);
    if (slab.rank == 0) {
        run.q = QField3D::from_values(p.nx, p.ny, p.nz, q_init.dx, std::move(q_whole));
        run.phi = ScalarField3D::from_values(p.nx, p.ny, p.nz, phi_init.dx, std::move(phi_whole));
    }
    return run;
}

}  // namespace kestrane::mpi3d
