/*
 * Splits a periodic grid into x slabs and moves data between the ranks holding them. make_slab
 * checks that the split is possible and fills in the Slab. The other functions are collectives or
 * point-to-point exchanges that every rank of the slab's communicator must enter together. Halo
 * exchanges post four non-blocking messages and wait on them separately. ordered_sums passes
 * partial sums from rank to rank in order. The two gathers collect variable-sized pieces on rank
 * 0. Time spent in halo calls is added to comm_times().
 */
#include "mpi3d/slab.hpp"

#include <climits>
#include <type_traits>

#include "mpi3d/comm_times.hpp"

namespace kestrane::mpi3d {

void check_mpi(int code, const char* call) {
    if (code == MPI_SUCCESS) return;
    char text[MPI_MAX_ERROR_STRING];
    int len = 0;
    MPI_Error_string(code, text, &len);
    // MPI_Error_string fills len with the length of the message text, so only that many characters
    // are copied.
    throw KestraneError::io(std::string(call) + " failed: " + std::string(text, static_cast<std::size_t>(len)));
}

std::optional<KestraneError> make_slab(MPI_Comm comm, std::uint64_t nx, std::uint64_t ny,
                                       std::uint64_t nz, Slab& slab) {
    int rank = 0, size = 1;
    check_mpi(MPI_Comm_rank(comm, &rank), "MPI_Comm_rank");
    check_mpi(MPI_Comm_size(comm, &size), "MPI_Comm_size");
    // nx and the communicator size are the same on every rank, so every rank returns the same
    // error here without any message.
    if (nx < static_cast<std::uint64_t>(size)) {
        return KestraneError::invalid_params(
            "a grid of " + std::to_string(nx) + " planes along x cannot be split among " +
            std::to_string(size) + " ranks: each rank needs at least one plane (at most " +
            std::to_string(nx) + " ranks for this grid)");
    }
    // Keeps ny * nz * 8 within an int, so a plane's count of up to eight values per vertex, passed
    // to MPI as an int, cannot overflow.
    if (ny * nz * 8 > static_cast<std::uint64_t>(INT_MAX)) {
        return KestraneError::invalid_params("one x plane of " + std::to_string(ny) + " x " +
                                             std::to_string(nz) + " vertices is too large for one message");
    }
    slab.comm = comm;
    slab.rank = rank;
    slab.size = size;
    slab.nx = nx;
    slab.ny = ny;
    slab.nz = nz;
    // With nx = 10 on 3 ranks, the base is 3 and the remainder 1: rank 0 gets planes 0 to 3, rank
    // 1 gets planes 4 to 6, and rank 2 gets planes 7 to 9.
    slab.x0 = slab.x0_of(rank);
    slab.planes = slab.planes_of(rank);
    return std::nullopt;
}

HaloExchange start_halo_exchange(const Slab& slab, double* ext, std::size_t per_vertex) {
    HaloExchange h;
    const double t0 = MPI_Wtime();
    // ext holds planes + 2 planes: a lower halo, the rank's own planes 1 to planes, then an upper
    // halo. With one rank, both neighbours are the rank itself and it sends to itself.
    const std::size_t plane = slab.plane_vertices() * per_vertex;
    const int count = static_cast<int>(plane);
    double* below = ext;                                 // halo: the lower rank's last plane
    double* first = ext + plane;                         // this rank's first plane
    double* last = ext + plane * slab.planes;            // this rank's last plane
    double* above = ext + plane * (slab.planes + 1);     // halo: the upper rank's first plane
    // Tag 0 travels upwards (a last plane becoming the next rank's lower halo), tag 1
    // downwards: with two ranks both neighbours are the same rank.
    check_mpi(MPI_Irecv(below, count, MPI_DOUBLE, slab.lower(), 0, slab.comm, &h.requests[0]), "MPI_Irecv");
    check_mpi(MPI_Irecv(above, count, MPI_DOUBLE, slab.upper(), 1, slab.comm, &h.requests[1]), "MPI_Irecv");
    check_mpi(MPI_Isend(last, count, MPI_DOUBLE, slab.upper(), 0, slab.comm, &h.requests[2]), "MPI_Isend");
    check_mpi(MPI_Isend(first, count, MPI_DOUBLE, slab.lower(), 1, slab.comm, &h.requests[3]), "MPI_Isend");
    // Only the time to post the messages is counted here; the wait is counted in
    // finish_halo_exchange.
    comm_times().halo += MPI_Wtime() - t0;
    return h;
}

void finish_halo_exchange(HaloExchange& h) {
    const double t0 = MPI_Wtime();
    check_mpi(MPI_Waitall(4, h.requests, MPI_STATUSES_IGNORE), "MPI_Waitall");
    comm_times().halo += MPI_Wtime() - t0;
}

void exchange_halo(const Slab& slab, double* ext, std::size_t per_vertex) {
    HaloExchange h = start_halo_exchange(slab, ext, per_vertex);
    finish_halo_exchange(h);
}

std::vector<double> ordered_sums(const Slab& slab, const std::vector<const std::vector<double>*>& terms) {
    const int n = static_cast<int>(terms.size());
    // -0.0 added to any x gives x exactly, including +0.0, so the first value is taken unchanged,
    // as in a loop starting from -0.0.
    std::vector<double> sums(terms.size(), -0.0);
    // Each rank waits for the previous rank's partial sums on tag 2, so the additions happen
    // strictly in rank order, that is in grid order. With 3 ranks, rank 2 adds last.
    if (slab.rank > 0) {
        check_mpi(MPI_Recv(sums.data(), n, MPI_DOUBLE, slab.rank - 1, 2, slab.comm, MPI_STATUS_IGNORE),
                  "MPI_Recv");
    }
    for (std::size_t t = 0; t < terms.size(); ++t) {
        for (double v : *terms[t]) sums[t] += v;
    }
    if (slab.rank + 1 < slab.size) {
        check_mpi(MPI_Send(sums.data(), n, MPI_DOUBLE, slab.rank + 1, 2, slab.comm), "MPI_Send");
    }
    // Only the last rank holds the finished totals, so it is the root that sends them to every
    // rank.
    check_mpi(MPI_Bcast(sums.data(), n, MPI_DOUBLE, slab.size - 1, slab.comm), "MPI_Bcast");
    return sums;
}

std::vector<DisclinationPoint> gather_points(const Slab& slab, const std::vector<DisclinationPoint>& mine) {
    // Plain values, copied as bytes between ranks of one program.
    static_assert(std::is_trivially_copyable_v<DisclinationPoint>);
    constexpr std::size_t bytes = sizeof(DisclinationPoint);
    constexpr auto most = static_cast<std::size_t>(INT_MAX);
    // -1 marks a byte count that would not fit an int, so rank 0 can see it and refuse.
    const int count = mine.size() <= most / bytes ? static_cast<int>(mine.size() * bytes) : -1;
    // Only rank 0 receives counts; on the other ranks the loop below does nothing and fits is
    // overwritten by the broadcast.
    std::vector<int> counts(slab.rank == 0 ? static_cast<std::size_t>(slab.size) : 0);
    check_mpi(MPI_Gather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, slab.comm), "MPI_Gather");
    // Rank 0 decides whether they fit one message and tells the others, so that all of them
    // go on or all refuse.
    std::vector<int> displs;
    std::size_t total = 0;
    int fits = 1;
    for (int c : counts) {
        // Refuses a total that would pass INT_MAX, which also keeps every displacement within an
        // int.
        if (c < 0 || total > most - static_cast<std::size_t>(c)) {
            fits = 0;
            break;
        }
        displs.push_back(static_cast<int>(total));
        total += static_cast<std::size_t>(c);
    }
    check_mpi(MPI_Bcast(&fits, 1, MPI_INT, 0, slab.comm), "MPI_Bcast");
    if (fits == 0) {
        throw KestraneError::invalid_params("too many disclination points to gather on one rank (more than " +
                                            std::to_string(most / bytes) + ")");
    }
    // On ranks other than 0, total is 0, so they return an empty vector.
    std::vector<DisclinationPoint> all(total / bytes);
    check_mpi(MPI_Gatherv(mine.data(), count, MPI_BYTE, all.data(), counts.data(), displs.data(), MPI_BYTE, 0,
                          slab.comm),
              "MPI_Gatherv");
    return all;
}

std::vector<double> gather_field(const Slab& slab, const double* local, std::size_t per_vertex) {
    const std::size_t plane = slab.plane_vertices() * per_vertex;
    MPI_Datatype plane_type;
    // Counts and displacements are given in whole planes of this type, so they stay small ints
    // even when the whole field has more than INT_MAX doubles.
    check_mpi(MPI_Type_contiguous(static_cast<int>(plane), MPI_DOUBLE, &plane_type), "MPI_Type_contiguous");
    MPI_Type_commit(&plane_type);
    std::vector<double> whole;
    std::vector<int> counts, displs;
    if (slab.rank == 0) {
        whole.resize(static_cast<std::size_t>(slab.nx) * plane);
        for (int r = 0; r < slab.size; ++r) {
            counts.push_back(static_cast<int>(slab.planes_of(r)));
            displs.push_back(static_cast<int>(slab.x0_of(r)));
        }
    }
    const int code = MPI_Gatherv(local, static_cast<int>(slab.planes), plane_type, whole.data(),
                                 counts.data(), displs.data(), plane_type, 0, slab.comm);
    // The type is freed before the result is checked, so it does not leak when the gather fails
    // and check_mpi throws.
    MPI_Type_free(&plane_type);
    check_mpi(code, "MPI_Gatherv");
    return whole;
}

}  // namespace kestrane::mpi3d
