"""Started under mpirun by test_mpi_interrupt.py: a long dry run on every rank; rank 0 writes
its process id once the run has started, and each rank reports how its run ended."""

import os
import sys

from mpi4py import MPI

import kestrane
import kestrane_mpi

comm = MPI.COMM_WORLD
out_dir, pid_file = sys.argv[1], sys.argv[2]
p = kestrane.ActiveNematicParams3D.default_test()
p.nx, p.ny, p.nz = 6, 6, 6
q0 = kestrane.QField3D.random_perturbation(6, 6, 6, 1.0, 0.1, 1)
if comm.rank == 0:
    with open(pid_file + ".tmp", "w") as f:
        f.write(str(os.getpid()))
    os.rename(pid_file + ".tmp", pid_file)
try:
    kestrane_mpi.run_dry_active_nematic_3d(q0, p, 10**9, 0, out_dir, False, comm)
    print(f"rank {comm.rank} finished", flush=True)
except KeyboardInterrupt:
    print(f"rank {comm.rank} interrupted", flush=True)
