// The dry and coupled 3D runs on the ranks of an MPI communicator, the grid split in x slabs.
// Every rank passes the same whole initial fields, parameters and plan. Files and records
// are the single-process run's: the dry run's to the bit, the coupled run's up to the
// rounding of the distributed transforms. The final fields come back whole on rank 0 and
// empty on the other ranks; the records on every rank.
#pragma once

#include <mpi.h>

#include "core/interrupt.hpp"
#include "core/result.hpp"
#include "grid3d/bech_3d.hpp"
#include "grid3d/run.hpp"

namespace kestrane::mpi3d {

// `poll` is each rank's own stop check; the ranks stop together when any one says stop.
Result<grid3d::DryRun3DResult> run_dry_active_nematic_3d(MPI_Comm comm, const QField3D& q_init,
                                                         const ActiveNematicParams3D& params,
                                                         const grid3d::RunPlan3D& plan,
                                                         InterruptPoll::Check poll = {});

Result<grid3d::BechRun3DResult> run_bech_3d(MPI_Comm comm, const QField3D& q_init,
                                            const ScalarField3D& phi_init,
                                            const ActiveNematicParams3D& params,
                                            const grid3d::RunPlan3D& plan,
                                            InterruptPoll::Check poll = {});

}  // namespace kestrane::mpi3d
