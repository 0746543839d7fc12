/*
 * Implements the agreement step as collective calls in a fixed order that every rank of comm must
 * reach. First an integer min-reduction finds the lowest rank holding a refusal, and that rank
 * broadcasts its error to all. Only if there is none are the digests of the shared arguments
 * compared, by a min and a max reduction.
 */
#include "mpi3d/agree.hpp"

#include <cstring>
#include <vector>

#include "mpi3d/slab.hpp"

namespace kestrane::mpi3d {

namespace {

// FNV-1a over bytes, xor then multiply. Numbers are hashed as their eight bytes in memory order.
struct Fnv {
    std::uint64_t h = 14695981039346656037ull;
    void bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    }
    void number(std::uint64_t v) { bytes(&v, sizeof v); }
    // The length first, so that ("ab", "c") and ("a", "bc") differ.
    void text(const std::string& s) {
        number(s.size());
        bytes(s.data(), s.size());
    }
};

// The error of rank `root`, sent to every rank.
KestraneError broadcast_error(MPI_Comm comm, int root, const std::optional<KestraneError>& own) {
    // Ranks other than root start from a default error, whose fields are overwritten by root's.
    KestraneError e = own.value_or(KestraneError{});
    std::uint64_t numbers[5] = {static_cast<std::uint64_t>(e.kind), e.expected, e.got, e.iters,
                                static_cast<std::uint64_t>(e.message.size())};
    // The message length travels with the numbers, so every rank can size its buffer before the
    // characters are broadcast.
    check_mpi(MPI_Bcast(numbers, 5, MPI_UINT64_T, root, comm), "MPI_Bcast");
    check_mpi(MPI_Bcast(&e.residual, 1, MPI_DOUBLE, root, comm), "MPI_Bcast");
    std::vector<char> text(e.message.begin(), e.message.end());
    text.resize(static_cast<std::size_t>(numbers[4]));
    check_mpi(MPI_Bcast(text.data(), static_cast<int>(text.size()), MPI_CHAR, root, comm), "MPI_Bcast");
    e.kind = static_cast<KestraneError::Kind>(numbers[0]);
    e.expected = numbers[1];
    e.got = numbers[2];
    e.iters = numbers[3];
    e.message.assign(text.begin(), text.end());
    return e;
}

}  // namespace

// The fields are hashed in a fixed order, with bools as 0 or 1 and strings prefixed by their
// length.
std::uint64_t digest_of(const SharedArguments& a) {
    Fnv f;
    for (std::uint64_t v : {a.nx, a.ny, a.nz, a.n_steps, a.snap_every, a.start_step}) f.number(v);
    f.number(a.track_defects ? 1 : 0);
    f.number(a.gather ? 1 : 0);
    f.text(a.out_dir);
    f.text(a.q_source);
    f.text(a.phi_source);
    f.number(a.noise_key);
    return f.h;
}

std::optional<KestraneError> agree_on_arguments(MPI_Comm comm, const SharedArguments& mine,
                                                const std::optional<KestraneError>& own) {
    int rank = 0, size = 1;
    check_mpi(MPI_Comm_rank(comm, &rank), "MPI_Comm_rank");
    check_mpi(MPI_Comm_size(comm, &size), "MPI_Comm_size");
    // A rank without a refusal contributes size, so the minimum is the lowest refusing rank, or
    // size when none refused. With four ranks where ranks 1 and 3 refuse, the result is 1.
    int first_refusing = own ? rank : size;
    check_mpi(MPI_Allreduce(MPI_IN_PLACE, &first_refusing, 1, MPI_INT, MPI_MIN, comm), "MPI_Allreduce");
    if (first_refusing < size) return broadcast_error(comm, first_refusing, own);

    const std::uint64_t d = digest_of(mine);
    std::uint64_t lowest = d, highest = d;
    // All digests are equal exactly when the minimum equals the maximum, so two reductions replace
    // gathering every digest.
    check_mpi(MPI_Allreduce(MPI_IN_PLACE, &lowest, 1, MPI_UINT64_T, MPI_MIN, comm), "MPI_Allreduce");
    check_mpi(MPI_Allreduce(MPI_IN_PLACE, &highest, 1, MPI_UINT64_T, MPI_MAX, comm), "MPI_Allreduce");
    // Every rank sees the same minimum and maximum, so all of them return this error together.
    if (lowest != highest) {
        return KestraneError::invalid_params(
            "the ranks of comm were given different runs: every rank must pass the same grid, "
            "n_steps, snap_every, start_step, track_defects, gather, out_dir, seed and initial "
            "fields (all in memory, or the same files)");
    }
    return std::nullopt;
}

}  // namespace kestrane::mpi3d
