// The dry and coupled 3D runs on the ranks of an MPI communicator, the grid split in x slabs.
// Every rank passes the same whole initial fields, parameters and plan. Files and records
// are the single-process run's: the dry run's to the bit, the coupled run's up to the
// rounding of the distributed transforms. The final fields come back whole on rank 0 and
// empty on the other ranks; the records on every rank.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <functional>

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

// A run stopped on request throws Interrupted on every rank.
Result<grid3d::DryRun3DResult> run_dry_active_nematic_3d(MPI_Comm comm, const QField3D& q_init,
                                                         const ActiveNematicParams3D& params,
                                                         const grid3d::RunPlan3D& plan,
                                                         StopCheck* stop = nullptr);

Result<grid3d::BechRun3DResult> run_bech_3d(MPI_Comm comm, const QField3D& q_init,
                                            const ScalarField3D& phi_init,
                                            const ActiveNematicParams3D& params,
                                            const grid3d::RunPlan3D& plan, StopCheck* stop = nullptr);

}  // namespace kestrane::mpi3d
