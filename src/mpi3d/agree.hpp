// Before a run does anything together, its ranks make sure they were given the same run. A
// rank given another grid, step count, snapshot cadence, output folder or kind of initial
// field would wait forever in a collective the others never enter, and a rank that refuses
// its own arguments while the others go on would leave them waiting too. So every rank
// compares a digest of what decides its collectives, and learns the first refusal of any rank.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace kestrane::mpi3d {

// What the ranks of one run must be given alike.
struct SharedArguments {
    std::uint64_t nx = 0, ny = 0, nz = 0;
    std::uint64_t n_steps = 0, snap_every = 0, start_step = 0;
    bool track_defects = false;
    bool gather = true;
    std::string out_dir;
    // Per initial field: "" for a field in memory, else the file it is read from.
    std::string q_source, phi_source;
    // The noise key (the seed mixed in): ranks drawing different noise would join slabs of
    // different runs.
    std::uint64_t noise_key = 0;
};

// Collective over `comm`. Returns, on every rank, the refusal of the lowest rank that had one
// (`own` is this rank's, if any); otherwise an InvalidParams error on every rank when the ranks
// were given different SharedArguments; otherwise nothing.
std::optional<KestraneError> agree_on_arguments(MPI_Comm comm, const SharedArguments& mine,
                                                const std::optional<KestraneError>& own);

// The digest the ranks compare (FNV-1a over the members in order).
std::uint64_t digest_of(const SharedArguments& args);

}  // namespace kestrane::mpi3d
