// What the distributed 3D runs share: fields held as slabs with one halo plane each side, the
// stop check all ranks agree on, and the per-snapshot record measured across the ranks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/field3d.hpp"
#include "core/interrupt.hpp"
#include "core/params3d.hpp"
#include "grid3d/dynamics.hpp"
#include "grid3d/run_files.hpp"
#include "grid3d/run_loop.hpp"
#include "grid3d/snapshot_stats.hpp"
#include "mpi3d/agree.hpp"
#include "mpi3d/runs.hpp"
#include "mpi3d/slab.hpp"
#include "mpi3d/slab_io.hpp"

namespace kestrane::mpi3d {

// The grid error of a whole initial field (named `what`) that is not on the parameters'
// grid; nothing for a file, which is checked as it is read.
template <class Field>
std::optional<KestraneError> initial_grid_mismatch(const char* what, const Initial<Field>& init,
                                                   const ActiveNematicParams3D& p) {
    if (init.whole == nullptr) return std::nullopt;
    return grid3d::grid_mismatch(what, init.whole->nx, init.whole->ny, init.whole->nz, p);
}

// Where an initial field comes from, as the ranks compare it: memory, or a file by name.
template <class Field>
std::string source_of(const Initial<Field>& init) {
    return init.whole != nullptr ? std::string("memory") : "file " + init.path;
}

// Opens a run on every rank together: the refusal of the lowest rank that refused its
// arguments (`own`: this rank's), or an error on every rank when the ranks were given
// different runs, a grid with too few planes or a plan whose steps do not fit; otherwise
// nothing, and `slab` is this rank's. Comes before any file is read.
inline std::optional<KestraneError> open_run(MPI_Comm comm, const ActiveNematicParams3D& p,
                                             const grid3d::RunPlan3D& plan, const RunOptions& options,
                                             std::string q_source, std::string phi_source,
                                             const std::optional<KestraneError>& own, Slab& slab) {
    SharedArguments mine{p.nx, p.ny, p.nz, plan.n_steps, plan.snap_every, plan.start_step,
                         plan.track_defects, options.gather, plan.out_dir, std::move(q_source),
                         std::move(phi_source),
                         grid3d::noise_key(grid3d::kDryNoiseKey, plan.seed)};
    if (auto error = agree_on_arguments(comm, mine, own)) return error;
    if (auto error = make_slab(comm, p.nx, p.ny, p.nz, slab)) return error;
    return grid3d::plan_error(plan);
}

// This rank's planes of an initial field (per_vertex doubles per vertex; `what` names it in
// errors) with `halo` empty planes before and after them: copied from the whole field or read
// from its file. A file that does not hold the run's field is refused with the same error on
// every rank.
template <class Field>
Result<std::vector<double>> initial_planes(const Slab& slab, const Initial<Field>& init, const char* what,
                                           std::size_t per_vertex, std::size_t halo) {
    const std::size_t plane = slab.plane_vertices() * per_vertex;
    std::vector<double> ext(plane * (slab.planes + 2 * halo));
    double* own = ext.data() + plane * halo;
    if (init.whole != nullptr) {
        const double* first = init.whole->values.data() + plane * slab.x0;
        std::copy(first, first + plane * slab.planes, own);
    } else if (auto error = read_slab_snapshot(slab, init.path, what, own, per_vertex)) {
        return *error;
    }
    return ext;
}

// The first value of this rank's own planes in a slab with halo.
inline std::size_t interior_offset(const Slab& slab, std::size_t per_vertex) {
    return slab.plane_vertices() * per_vertex;
}

// Asks every rank's own check at every step and stops all ranks when one of them says stop:
// a Ctrl-C that reaches one rank ends the run everywhere, at the same step, with no rank left
// waiting for a message. `stop` (none: never stop) must outlive the poll.
InterruptPoll collective_poll(const Slab& slab, StopCheck* stop, std::uint64_t total);

// Runs `body` on every rank; when it throws on some rank, every rank throws (the rank's own
// exception, or an error naming the failed rank) instead of the others waiting in the next
// collective call for a rank that is gone.
void on_all_ranks(const Slab& slab, const std::function<void()>& body);

// Measures a record the way a run on one process does, from the slabs with halo (whose halo
// planes it refreshes): the means summed in grid order across the ranks; the lines traced and
// followed on rank 0 from the pierced edges every rank finds on its slab, their totals sent to
// every rank. `phi` (this rank's planes) adds mean_phi when given.
class SlabMeasure {
public:
    SlabMeasure(const Slab& slab, const grid3d::RunPlan3D& plan, const ActiveNematicParams3D& p)
        : slab_(slab), plan_(plan), p_(p) {}

    template <class Record>
    Record measure(QField3D& q_ext, const std::vector<double>* phi, std::uint64_t s) {
        Means means = means_of(q_ext, phi);
        Record r = grid3d::snapshot_stats_of<Record>(means.s, means.p, {}, 0, s, p_.dt);
        if constexpr (requires { r.mean_phi; }) r.mean_phi = means.phi;
        LineSummary lines = lines_of(q_ext, s);
        r.n_disclination_lines = lines.count;
        r.total_line_length = lines.length;
        r.mean_line_curvature = lines.mean_curvature;
        r.n_events = lines.events;
        return r;
    }

    // A continued run that starts on a snapshot takes the lines of its first field as that
    // snapshot's, as the run on one process does.
    void prime(QField3D& q_ext);

private:
    struct Means {
        double s = 0.0, p = 0.0, phi = 0.0;
    };
    struct LineSummary {
        std::uint64_t count = 0, events = 0;
        double length = 0.0, mean_curvature = 0.0;
    };
    Means means_of(const QField3D& q_ext, const std::vector<double>* phi);
    LineSummary lines_of(QField3D& q_ext, std::uint64_t s);

    const Slab& slab_;
    const grid3d::RunPlan3D& plan_;
    const ActiveNematicParams3D& p_;
    grid3d::LineTracker tracker_;  // used on rank 0 only
};

// The whole field on rank 0 from the slabs with halo; nothing on the other ranks.
std::vector<double> gather_interior(const Slab& slab, const std::vector<double>& ext,
                                    std::size_t per_vertex);

}  // namespace kestrane::mpi3d
