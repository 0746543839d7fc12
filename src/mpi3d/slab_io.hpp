// Snapshot files of a field split in slabs: one .npy file, the same bytes as one process
// writes, each rank writing or reading its own planes through MPI-IO.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/write_failures.hpp"
#include "mpi3d/slab.hpp"

namespace kestrane::mpi3d {

// Collective: writes out_dir/<prefix>_<index:06>.npy with the header of `shape` (rank 0) and
// every rank's planes of `local` (per_vertex doubles per vertex) at their place. A file that
// cannot be written is noted in `failures` on every rank alike (the ranks agree on the
// outcome), or without them reported with one warning line on rank 0; the run goes on.
void write_slab_snapshot(const Slab& slab, const std::string& out_dir, const char* prefix,
                         std::uint64_t index, const double* local, std::size_t per_vertex,
                         WriteFailures* failures);

// Collective: reads this rank's planes of the field that the .npy file `path` holds into
// `local` (per_vertex doubles per vertex). The file must hold little-endian doubles in C
// order, of shape (nx, ny, nz, per_vertex), or (nx, ny, nz) for one value per vertex, and
// nothing after them. Rank 0 alone reads and checks the header; each rank then reads only its
// own planes. Returns the same error on every rank, naming `what` and the file: InvalidParams
// for a file that does not hold such a field (not .npy, another grid, dtype, order or
// component count, cut short or longer), Io for one that cannot be opened or read.
std::optional<KestraneError> read_slab_snapshot(const Slab& slab, const std::string& path, const char* what,
                                                double* local, std::size_t per_vertex);

}  // namespace kestrane::mpi3d
