"""The distributed 3D runs: step time, and the halo exchange and transposes inside it.

Run under mpirun, e.g. `mpirun -np 2 python3 bench/bench_mpi.py --grid 64 --steps 10`, and
once on one process (plain python3) for the ratio. Rank 0 prints, per grid:

- the dry and coupled step time of kestrane_mpi (median of three runs, no snapshots, no
  tracking), against the single-process kestrane run in the same process on rank 0 when the
  communicator has one rank;
- the time of one halo exchange of the dry step as the run makes it (two x planes of the five
  tensor components, non-blocking to both neighbours) measured alone with mpi4py;
- the time of one slab-to-slab transpose of the coupled step's largest transform (N^3/P
  complex values per rank, three per vertex, all-to-all) measured alone with mpi4py.

On two or more ranks it then predicts, from the per-vertex step costs measured here and the
network model of docs/scaling.md (per node: 12.5 GB/s, 2 us a message, 64 cores, 32 times the
compute of these 2 cores), the step time and efficiency of the slab layout as built at 512^3
and 1024^3 on 64 and 512 nodes: per step one halo exchange of Q (two planes) and one of the
flow (coupled), and four transposes carrying 3, 2, 2 and 1 complex values a vertex (coupled).

Usage: [mpirun -np P] python3 bench/bench_mpi.py [--grid 64 128] [--steps 10]
"""

from __future__ import annotations

import argparse
import tempfile
import time

import numpy as np
from mpi4py import MPI

import kestrane
import kestrane_mpi

COMM = MPI.COMM_WORLD


def median_seconds(body, repeats: int = 3) -> float:
    times = []
    for _ in range(repeats):
        COMM.Barrier()
        t0 = time.perf_counter()
        body()
        COMM.Barrier()
        times.append(time.perf_counter() - t0)
    return sorted(times)[len(times) // 2]


def halo_seconds(n: int, repeats: int = 20) -> float:
    """One exchange of a plane of n x n vertices (5 doubles each) with both x neighbours."""
    plane = n * n * 5
    send = [np.ones(plane), np.ones(plane)]
    recv = [np.empty(plane), np.empty(plane)]
    lower, upper = (COMM.rank - 1) % COMM.size, (COMM.rank + 1) % COMM.size

    def exchange():
        for _ in range(repeats):
            requests = [COMM.Irecv(recv[0], lower, 0), COMM.Irecv(recv[1], upper, 1),
                        COMM.Isend(send[1], upper, 0), COMM.Isend(send[0], lower, 1)]
            MPI.Request.Waitall(requests)

    return median_seconds(exchange) / repeats


def transpose_seconds(n: int, repeats: int = 5) -> float:
    """One all-to-all of this rank's share of an n^3 grid of three complex values a vertex."""
    share = 3 * n**3 // COMM.size
    chunk = share // COMM.size
    send = np.ones(chunk * COMM.size, dtype=np.complex128)
    recv = np.empty_like(send)

    def transpose():
        for _ in range(repeats):
            COMM.Alltoall(send, recv)

    return median_seconds(transpose) / repeats


def step_seconds(n: int, steps: int, coupled: int) -> dict[str, float]:
    p = kestrane.ActiveNematicParams3D.default_test()
    p.nx = p.ny = p.nz = n
    q = kestrane.QField3D.random_perturbation(n, n, n, p.dx, 0.01, 7)
    phi = kestrane.ScalarField3D.uniform(n, n, n, p.dx, 0.0)
    out = COMM.bcast(tempfile.mkdtemp() if COMM.rank == 0 else None)
    result = {
        "dry": median_seconds(lambda: kestrane_mpi.run_dry_active_nematic_3d(
            q, p, steps, 0, out, False, COMM)) / steps,
        "coupled": median_seconds(lambda: kestrane_mpi.run_bech_3d(
            q, phi, p, coupled, 0, out, False, COMM)) / coupled,
    }
    if COMM.size == 1:
        result["dry, one process"] = median_seconds(
            lambda: kestrane.run_dry_active_nematic_3d(q, p, steps, 0, out, False)) / steps
        result["coupled, one process"] = median_seconds(
            lambda: kestrane.run_bech_3d(q, phi, p, coupled, 0, out, False)) / coupled
    return result


def predict(t_dry: float, t_coupled: float, bandwidth: float = 12.5e9, latency: float = 2e-6,
            speed_up: float = 32.0) -> None:
    """Prints the prediction table from per-vertex step costs on this machine (seconds)."""
    print("| grid | nodes | planes a node | dry step | dry eff. | coupled step | coupled eff. |")
    print("|---|---|---|---|---|---|---|")
    for n in (512, 1024):
        for nodes in (64, 512):
            vertices = n**3 / nodes
            halo_q = 2 * n * n * 5 * 8 / bandwidth + 4 * latency
            halo_u = 2 * n * n * 3 * 8 / bandwidth + 4 * latency
            # Each transpose sends all but this node's share, one message to every other node.
            moved = 8 * vertices * 16 * (1 - 1 / nodes)
            transposes = moved / bandwidth + 4 * (nodes - 1) * latency
            dry = vertices * t_dry / speed_up
            coupled = vertices * t_coupled / speed_up
            dry_step = dry + halo_q
            coupled_step = coupled + halo_q + halo_u + transposes
            print(f"| {n}^3 | {nodes} | {n // nodes} | {dry_step * 1e3:.2f} ms | {dry / dry_step:.2f} "
                  f"| {coupled_step * 1e3:.1f} ms | {coupled / coupled_step:.2f} |")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--grid", type=int, nargs="+", default=[64, 128])
    parser.add_argument("--steps", type=int, default=10)
    parser.add_argument("--coupled-steps", type=int, default=2)
    args = parser.parse_args()
    per_vertex = None
    for n in args.grid:
        steps = step_seconds(n, args.steps, args.coupled_steps)
        # This machine (all its ranks) steps the whole grid: its cost per vertex, as the
        # model of docs/scaling.md takes it.
        per_vertex = (steps["dry"] / n**3, steps["coupled"] / n**3)
        halo, transpose = halo_seconds(n), transpose_seconds(n)
        if COMM.rank == 0:
            print(f"{n}^3 on {COMM.size} rank(s):")
            for name, seconds in steps.items():
                print(f"  {name:22s} step  {seconds * 1e3:9.2f} ms")
            print(f"  halo exchange (2 planes)   {halo * 1e3:9.3f} ms "
                  f"({2 * n * n * 5 * 8 / 1e6:.2f} MB sent)")
            print(f"  one transpose (all-to-all) {transpose * 1e3:9.3f} ms "
                  f"({3 * n**3 * 16 / COMM.size / 1e6:.2f} MB per rank)")
    if per_vertex is not None and COMM.rank == 0:
        print(f"\nper vertex and step on this machine (step time / vertices): dry "
              f"{per_vertex[0] * 1e9:.1f} ns, coupled {per_vertex[1] * 1e9:.1f} ns")
        predict(*per_vertex)


if __name__ == "__main__":
    main()
