/*
 * Turns rank-local results into ones every rank of a slab run agrees on, through an all-reduce or
 * a broadcast, so that all ranks leave each step the same way and none is left waiting in a
 * collective call. on_all_ranks turns an exception on one rank into an exception on all;
 * collective_poll and slab_runaway reduce each rank's stop vote or first non-finite vertex;
 * SlabMeasure computes the per-snapshot means across the ranks and builds the disclination lines
 * on rank 0 from points every rank finds, broadcasting their totals.
 */
#include "mpi3d/slab_run.hpp"

#include <algorithm>
#include <exception>
#include <limits>

#include "core/finite.hpp"

namespace kestrane::mpi3d {

std::vector<double> gather_interior(const Slab& slab, const std::vector<double>& ext,
                                    std::size_t per_vertex) {
    // Skips the halo plane in front of this rank's planes.
    return gather_field(slab, ext.data() + interior_offset(slab, per_vertex), per_vertex);
}

InterruptPoll collective_poll(const Slab& slab, StopCheck* stop, std::uint64_t total) {
    const MPI_Comm comm = slab.comm;
    return InterruptPoll(
        [comm, stop](std::uint64_t done, std::uint64_t) {
            // A rank with no check, or a check with no local function, votes kGoOn.
            const int mine = stop != nullptr && stop->local ? stop->local(done) : kGoOn;
            int most = kGoOn;
            // Every rank gets the largest vote, so all stop together at the same `done`, all with
            // the same reason.
            check_mpi(MPI_Allreduce(&mine, &most, 1, MPI_INT, MPI_MAX, comm), "MPI_Allreduce");
            if (most == kGoOn) return false;
            if (stop != nullptr) stop->agreed = static_cast<StopReason>(most);
            return true;
        },
        total, std::chrono::steady_clock::duration::zero());
}

void on_all_ranks(const Slab& slab, const std::function<void()>& body) {
    std::exception_ptr failure;
    try {
        body();
    } catch (...) {
        failure = std::current_exception();
    }
    // The same lowest-failed-rank reduction as in slab_io: failed ranks vote their rank, the
    // others size.
    const int mine = failure ? slab.rank : slab.size;
    int first = slab.size;
    check_mpi(MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, slab.comm), "MPI_Allreduce");
    // A failed rank rethrows its own exception; the others throw an error naming the lowest failed
    // rank.
    if (failure) std::rethrow_exception(failure);
    if (first < slab.size) {
        internal_failure("rank " + std::to_string(first) + " of the run failed; see its error");
    }
}

std::optional<std::string> slab_runaway(const Slab& slab, const char* what, const double* own,
                                        std::size_t per_vertex, std::uint64_t step,
                                        std::uint64_t taken, double dt) {
    // Sentinel for a rank whose vertices are all finite.
    constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t mine = kNone;
    if (auto v = first_non_finite_vertex(own, slab.vertices() * per_vertex, per_vertex)) {
        // The local vertex index becomes a global one through the rank's first vertex.
        mine = slab.first_vertex() + *v;
    }
    std::uint64_t first = kNone;
    // MIN picks the lowest global vertex, the one a single process scanning in grid order would
    // report.
    check_mpi(MPI_Allreduce(&mine, &first, 1, MPI_UINT64_T, MPI_MIN, slab.comm), "MPI_Allreduce");
    if (first == kNone) return std::nullopt;
    return runaway_message(what, step, dt, grid3d::vertex_text(first, slab.ny, slab.nz), taken > 1);
}

SlabMeasure::Means SlabMeasure::means_of(const QField3D& q_ext, const std::vector<double>* phi) {
    std::vector<double> s, p;
    // Runs inside on_all_ranks so that a throw on one rank cannot leave the others waiting in
    // ordered_sums.
    on_all_ranks(slab_, [&] {
        const auto first = q_ext.values.begin() + static_cast<std::ptrdiff_t>(interior_offset(slab_, 5));
        // Copies only this rank's planes, 5 components per vertex, so the halo planes are not
        // counted.
        const QField3D own = QField3D::from_values(
            slab_.planes, slab_.ny, slab_.nz, q_ext.dx,
            std::vector<double>(first, first + static_cast<std::ptrdiff_t>(5 * slab_.vertices())));
        s = own.scalar_order();
        p = own.biaxiality();
    });
    std::vector<const std::vector<double>*> terms{&s, &p};
    if (phi != nullptr) terms.push_back(phi);
    const std::vector<double> sums = ordered_sums(slab_, terms);
    // The whole grid's vertex count, for example 32 * 32 * 32 = 32768.
    const auto n = static_cast<double>(slab_.nx * slab_.ny * slab_.nz);
    // Without phi the third mean is 0.
    return {sums[0] / n, sums[1] / n, phi != nullptr ? sums[2] / n : 0.0};
}

SlabMeasure::LineSummary SlabMeasure::lines_of(QField3D& q_ext, std::uint64_t s) {
    LineSummary out;
    // Returns before any collective call; track_defects is among the arguments the ranks agree on
    // when the run opens, so every rank skips together.
    if (!plan_.track_defects) return out;
    // Each rank finds the pierced edges of its own vertices, which needs the planes on both
    // sides as they are now; rank 0 builds the lines from all of them (few next to the field)
    // in grid order, the order one process finds them in, so the lines are the same.
    exchange_halo(slab_, q_ext.values.data(), QField3D::kComponents);
    std::vector<DisclinationPoint> points;
    // Passing x0 and nx lets each rank report points in whole-grid x.
    on_all_ranks(slab_, [&] { points = detect_disclination_points_in_slab(q_ext, slab_.x0, slab_.nx); });
    points = gather_points(slab_, points);
    double reals[2] = {0.0, 0.0};
    std::uint64_t counts[2] = {0, 0};
    on_all_ranks(slab_, [&] {
        // Ranks other than 0 return at once but still take part in on_all_ranks' agreement.
        if (slab_.rank != 0) return;
        const LineGrid grid{slab_.nx, slab_.ny, slab_.nz, q_ext.dx};
        const grid3d::TrackedLines tracked =
            tracker_.take_lines(build_lines(points, grid), s / plan_.snap_every, p_.dx);
        const grid3d::LineTotals totals = grid3d::line_totals(tracked.lines);
        counts[0] = tracked.lines.size();
        counts[1] = tracked.n_events;
        reals[0] = totals.length;
        reals[1] = totals.mean_curvature;
    });
    // Rank 0's counts and then its reals reach every rank, in this order on all of them.
    check_mpi(MPI_Bcast(counts, 2, MPI_UINT64_T, 0, slab_.comm), "MPI_Bcast");
    check_mpi(MPI_Bcast(reals, 2, MPI_DOUBLE, 0, slab_.comm), "MPI_Bcast");
    return {counts[0], counts[1], reals[0], reals[1]};
}

void SlabMeasure::prime(QField3D& q_ext) {
    const std::uint64_t start = plan_.start_step, every = plan_.snap_every;
    // Only a start that is a positive multiple of snap_every primes the tracker (start 200 with
    // every 100 does); every > 0 also guards the modulo. The summary is dropped: only the
    // tracker's state is kept.
    if (start > 0 && every > 0 && start % every == 0) lines_of(q_ext, start);
}

}  // namespace kestrane::mpi3d
