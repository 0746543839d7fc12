// The dry and coupled 3D runs on the ranks of an MPI communicator, the grid split in x slabs.
// Every rank passes the same initial fields (whole, or the same files), parameters and plan.
// Files and records are the single-process run's: the dry run's to the bit, the coupled
// run's up to the rounding of the distributed transforms. The final fields come back whole
// on rank 0 and empty on the other ranks, or empty everywhere when not gathered (the
// snapshot files hold them then); the records on every rank.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <functional>
#include <string>

#include "core/interrupt.hpp"
#include "core/result.hpp"
#include "grid3d/bech_3d.hpp"
#include "grid3d/run.hpp"

namespace kestrane::mpi3d {

// Why a rank asks the run to stop, between steps: its caller was interrupted (Ctrl-C), or
// some other failure of the caller's own (a progress report that raised).
enum StopReason : int { kGoOn = 0, kInterrupted = 1, kCallerFailed = 2 };

// Each rank's own stop check, asked between steps with the steps done so far. The ranks stop
// together, at the same step, when any one of them asks; `agreed` then holds the largest
// reason any rank gave, so that a rank with nothing of its own to report knows why.
struct StopCheck {
    std::function<StopReason(std::uint64_t done)> local;
    StopReason agreed = kGoOn;
};

// A run's initial field: the whole field, alike on every rank, or the path of a .npy file of
// it as the runs write their snapshots, of which each rank reads only its own planes, so that
// no rank ever holds more than its slab. A file takes the grid and spacing of the parameters.
template <class Field>
struct Initial {
    const Field* whole = nullptr;
    std::string path;  // read when `whole` is null

    Initial(const Field& field) : whole(&field) {}
    explicit Initial(std::string file) : path(std::move(file)) {}
    double dx(const ActiveNematicParams3D& p) const { return whole != nullptr ? whole->dx : p.dx; }
};

// What a run does beside stepping. `stop`: asked between steps (none: never stop). `gather`:
// assemble the final fields on rank 0; without it no rank holds more than its slab and its
// work buffers.
struct RunOptions {
    StopCheck* stop = nullptr;
    bool gather = true;
};

// A file that cannot be read, or does not hold the field of the parameters' grid, is refused
// on every rank before any step. A run stopped on request throws Interrupted on every rank.
Result<grid3d::DryRun3DResult> run_dry_active_nematic_3d(MPI_Comm comm, const Initial<QField3D>& q_init,
                                                         const ActiveNematicParams3D& params,
                                                         const grid3d::RunPlan3D& plan,
                                                         const RunOptions& options = {});

Result<grid3d::BechRun3DResult> run_bech_3d(MPI_Comm comm, const Initial<QField3D>& q_init,
                                            const Initial<ScalarField3D>& phi_init,
                                            const ActiveNematicParams3D& params,
                                            const grid3d::RunPlan3D& plan, const RunOptions& options = {});

}  // namespace kestrane::mpi3d
