// Snapshot files of a field split in slabs: one .npy file, the same bytes as one process
// writes, each rank writing its own planes through MPI-IO.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "mpi3d/slab.hpp"

namespace kestrane::mpi3d {

// Collective: writes out_dir/<prefix>_<index:06>.npy with the header of `shape` (rank 0) and
// every rank's planes of `local` (per_vertex doubles per vertex) at their place. A file that
// cannot be written is reported with one warning line on rank 0 and the run goes on.
void write_slab_snapshot(const Slab& slab, const std::string& out_dir, const char* prefix,
                         std::uint64_t index, const double* local, std::size_t per_vertex);

}  // namespace kestrane::mpi3d
