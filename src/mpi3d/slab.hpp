// The split of a periodic 3D grid into slabs of whole x planes, one slab per rank, and the
// messages between the ranks of one run.
#pragma once

#include <mpi.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "geo/disclination_line.hpp"

namespace kestrane::mpi3d {

// Rank r holds planes [x0, x0 + planes) of nx: nx / size planes each, the first nx % size
// ranks one more. Any grid with a plane for every rank splits; the distributed transforms
// take their own layout and the data moves between the two around them (slab_fft.hpp).
struct Slab {
    MPI_Comm comm = MPI_COMM_NULL;
    int rank = 0;
    int size = 1;
    std::uint64_t nx = 0, ny = 0, nz = 0;
    std::uint64_t x0 = 0;      // first plane of this rank
    std::uint64_t planes = 0;  // planes of this rank

    // The first plane and plane count of any rank.
    std::uint64_t x0_of(int r) const {
        const auto ru = static_cast<std::uint64_t>(r), base = nx / static_cast<std::uint64_t>(size);
        return ru * base + std::min(ru, nx % static_cast<std::uint64_t>(size));
    }
    std::uint64_t planes_of(int r) const {
        const auto ru = static_cast<std::uint64_t>(r);
        return nx / static_cast<std::uint64_t>(size) + (ru < nx % static_cast<std::uint64_t>(size) ? 1 : 0);
    }
    std::size_t plane_vertices() const { return static_cast<std::size_t>(ny * nz); }
    std::size_t vertices() const { return static_cast<std::size_t>(planes) * plane_vertices(); }
    std::uint64_t first_vertex() const { return x0 * ny * nz; }
    int lower() const { return (rank + size - 1) % size; }
    int upper() const { return (rank + 1) % size; }
};

// The slab of this rank, or an InvalidParams error when some rank would get no plane (the
// same answer on every rank, so all refuse together before any step).
std::optional<KestraneError> make_slab(MPI_Comm comm, std::uint64_t nx, std::uint64_t ny,
                                       std::uint64_t nz, Slab& slab);

// Throws a KestraneError naming the MPI call when `code` is not MPI_SUCCESS.
void check_mpi(int code, const char* call);

// Replaces planes 0 and planes+1 of `ext` (planes + 2 planes of `per_vertex` doubles per
// vertex) with copies of the neighbouring ranks' edge planes: the periodic neighbours of the
// slab's first and last plane. Non-blocking sends and receives, all four in flight at once.
void exchange_halo(const Slab& slab, double* ext, std::size_t per_vertex);
// The same in two halves, so that a rank can work on what needs no halo in between: the
// messages are on their way when start returns; the halo planes hold them when finish does.
// Neither the halo planes nor the rank's first and last planes may be written in between.
struct HaloExchange {
    MPI_Request requests[4];
};
HaloExchange start_halo_exchange(const Slab& slab, double* ext, std::size_t per_vertex);
void finish_halo_exchange(HaloExchange& exchange);

// Sums of `terms` (each a sequence of values on this rank, in grid order) added one by one in
// grid order across the ranks, starting from -0.0: the same bits as one process adding the
// whole grid's values in a loop. The ranks add in turn, each continuing the partial sums of
// the one before; every rank gets the totals.
std::vector<double> ordered_sums(const Slab& slab, const std::vector<const std::vector<double>*>& terms);

// Every rank's points, in rank order, on rank 0; empty on the others.
std::vector<DisclinationPoint> gather_points(const Slab& slab, const std::vector<DisclinationPoint>& mine);

// The whole field (per_vertex doubles per vertex) on rank 0, empty on the others.
std::vector<double> gather_field(const Slab& slab, const double* local, std::size_t per_vertex);

}  // namespace kestrane::mpi3d
