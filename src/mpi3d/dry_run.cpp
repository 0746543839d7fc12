#include "grid3d/dynamics.hpp"
#include "mpi3d/comm_times.hpp"
#include "mpi3d/runs.hpp"
#include "mpi3d/slab_io.hpp"
#include "mpi3d/slab_run.hpp"

namespace kestrane::mpi3d {

Result<grid3d::DryRun3DResult> run_dry_active_nematic_3d(MPI_Comm comm, const Initial<QField3D>& q_init,
                                                         const ActiveNematicParams3D& params,
                                                         const grid3d::RunPlan3D& plan,
                                                         const RunOptions& options) {
    Slab slab;
    if (auto error = open_run(comm, params, plan, options, source_of(q_init), "",
                              initial_grid_mismatch("q_init", q_init, params), slab)) {
        return *error;
    }
    const ActiveNematicParams3D p = params;
    constexpr std::size_t C = QField3D::kComponents;
    const double dx = q_init.dx(p);

    // The slab and its two halo planes form a small periodic grid of its own: the update of
    // its inner planes sees exactly the neighbours the whole grid gives them.
    auto planes = initial_planes(slab, q_init, "q_init", C, 1);
    if (!planes.ok()) return planes.error();
    QField3D q{slab.planes + 2, slab.ny, slab.nz, dx, std::move(planes.value())};
    double* own = q.values.data() + interior_offset(slab, C);
    std::uint64_t step = plan.start_step;
    const std::uint64_t key = grid3d::noise_key(grid3d::kDryNoiseKey, plan.seed);
    comm_times() = {};
    std::vector<double> buffer;
    InterruptPoll poll = collective_poll(slab, options.stop, plan.n_steps);
    SlabMeasure measure(slab, plan, p);
    measure.prime(q);
    grid3d::DryRun3DResult run;
    auto stats = grid3d::run_loop_with<grid3d::SnapStats3D>(
        plan, p.dt, poll,
        [&] {
            // The inner planes (2 to planes - 1 of the slab with its halo) need no halo: they
            // are made while it travels, the first and last plane once it has come.
            HaloExchange halo = start_halo_exchange(slab, q.values.data(), C);
            const std::size_t last = static_cast<std::size_t>(slab.planes);
            if (last > 2) grid3d::dry_update_planes_3d(q, p, step, buffer, 2, last);
            finish_halo_exchange(halo);
            grid3d::dry_update_planes_3d(q, p, step, buffer, 1, 2);
            if (last > 1) grid3d::dry_update_planes_3d(q, p, step, buffer, last, last + 1);
            q.values.swap(buffer);
            own = q.values.data() + interior_offset(slab, C);
            grid3d::add_noise_3d_at(own, slab.vertices(), slab.first_vertex(), step,
                                    key, p.dt, p.noise_amp);
            ++step;
            ++comm_times().steps;
        },
        [&](std::uint64_t s) { return measure.measure<grid3d::SnapStats3D>(q, nullptr, s); },
        [&](grid3d::SnapStats3D&, std::uint64_t i) { write_slab_snapshot(slab, plan.out_dir, "q", i, own, C); },
        slab.rank == 0);
    if (!stats.ok()) return stats.error();
    run.stats = std::move(stats.value());
    if (!options.gather) return run;
    std::vector<double> whole = gather_interior(slab, q.values, C);
    if (slab.rank == 0) run.q = QField3D::from_values(p.nx, p.ny, p.nz, dx, std::move(whole));
    return run;
}

}  // namespace kestrane::mpi3d
