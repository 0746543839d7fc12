"""The distributed 3D runs: step time, and the halo exchanges and transforms inside it.

Run once on one process and once under mpirun, one thread a rank so that the ranks do not
share cores with each other's threads:

    python3 bench/bench_mpi.py --grid 64 128
    OMP_NUM_THREADS=1 mpirun -np 2 python3 bench/bench_mpi.py --grid 64 128

Rank 0 prints, per grid, for the dry and the coupled run of kestrane_mpi (median of three
runs, no snapshots, no tracking; the slowest rank's figures):

- the step time, and on one process the single-process kestrane run's beside it;
- the time per step in halo exchanges (the dry step's one of Q; the coupled step's of Q and
  of the flow), as the run makes them, waiting for the neighbour included;
- the coupled step's time per step in its four distributed transforms (three, two, two and
  one complex values a vertex), their transposes included, and in moving planes between the
  run's split and the transforms' when the rank count does not divide nx;
- one all-to-all of this rank's share of the four transforms' data (8 complex values a
  vertex) with mpi4py, alone: what the transposes of one step move.

Then, from the measured compute per vertex and step (the step less its halo exchanges), a
prediction for the slab layout as built at 512^3 and 1024^3 on 64 and 512 nodes under a
network model (see predict()).

Usage: [mpirun -np P] python3 bench/bench_mpi.py [--grid 64 128] [--steps 50] [--coupled-steps 2]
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


def median(values: list[float]) -> float:
    return sorted(values)[len(values) // 2]


def timed_runs(body, repeats: int = 3) -> tuple[float, dict[str, float]]:
    """Median wall time of `body` over all ranks, and the median per-step communication
    figures of the slowest rank."""
    times, figures = [], []
    for _ in range(repeats):
        COMM.Barrier()
        t0 = time.perf_counter()
        body()
        COMM.Barrier()
        times.append(time.perf_counter() - t0)
        t = kestrane_mpi._comm_times()
        steps = max(int(t["steps"]), 1)
        figures.append({k: COMM.allreduce(float(t[k]) / steps, op=MPI.MAX)
                        for k in ("halo", "transforms", "redistribute")})
    return median(times), {k: median([f[k] for f in figures]) for k in figures[0]}


def alltoall_seconds(n: int, per_vertex: int = 8, repeats: int = 5) -> float:
    """One all-to-all of this rank's share of n^3 vertices of `per_vertex` complex values."""
    share = per_vertex * n**3 // COMM.size
    chunk = share // COMM.size
    send = np.ones(chunk * COMM.size, dtype=np.complex128)
    recv = np.empty_like(send)
    times = []
    for _ in range(repeats):
        COMM.Barrier()
        t0 = time.perf_counter()
        COMM.Alltoall(send, recv)
        times.append(time.perf_counter() - t0)
    return COMM.allreduce(median(times), op=MPI.MAX)


def measure(n: int, steps: int, coupled: int) -> dict[str, dict[str, float]]:
    p = kestrane.ActiveNematicParams3D.default_test()
    p.nx = p.ny = p.nz = n
    q = kestrane.QField3D.random_perturbation(n, n, n, p.dx, 0.01, 7)
    phi = kestrane.ScalarField3D.uniform(n, n, n, p.dx, 0.0)
    out = COMM.bcast(tempfile.mkdtemp() if COMM.rank == 0 else None)
    result = {}
    seconds, comm = timed_runs(lambda: kestrane_mpi.run_dry_active_nematic_3d(q, p, steps, 0, out, False, COMM))
    result["dry"] = {"step": seconds / steps, **comm}
    seconds, comm = timed_runs(lambda: kestrane_mpi.run_bech_3d(q, phi, p, coupled, 0, out, False, COMM))
    result["coupled"] = {"step": seconds / coupled, **comm}
    if COMM.size == 1:
        seconds, _ = timed_runs(lambda: kestrane.run_dry_active_nematic_3d(q, p, steps, 0, out, False))
        result["dry"]["one process"] = seconds / steps
        seconds, _ = timed_runs(lambda: kestrane.run_bech_3d(q, phi, p, coupled, 0, out, False))
        result["coupled"]["one process"] = seconds / coupled
    return result


def predict(t_dry: float, t_coupled: float, overhead: float, bandwidth: float = 12.5e9,
            latency: float = 2e-6, speed_up: float = 32.0) -> None:
    """The step time and efficiency of the slab layout as built, from the compute per vertex
    and step on this machine (seconds). The model:

    - a node computes `speed_up` times as fast as this machine (64 cores against 2);
    - its network link carries `bandwidth` bytes/s each way and a message costs `latency`;
    - one halo exchange per step of Q (two planes of 5 doubles a vertex), and in the coupled
      step one of the flow (3 doubles) and four transposes carrying 3, 2, 2 and 1 complex
      values a vertex, in each of which a node sends all but 1/P of its share, one message to
      every other node, and the transposes take `overhead` times what their bytes take on the
      wire (the local reordering around them: measure it as the transposes' time in a run on
      two ranks over a bare all-to-all of the same data);
    - no overlap of communication with computation (a floor on the efficiency).
    """
    print("| grid | nodes | planes a node | dry step | dry eff. | coupled step | coupled eff. |")
    print("|---|---|---|---|---|---|---|")
    for n in (512, 1024):
        for nodes in (64, 512):
            vertices = n**3 / nodes
            halo_q = 2 * n * n * 5 * 8 / bandwidth + 4 * latency
            halo_u = 2 * n * n * 3 * 8 / bandwidth + 4 * latency
            moved = 8 * 16 * vertices * (1 - 1 / nodes)
            transposes = overhead * moved / bandwidth + 4 * (nodes - 1) * latency
            dry = vertices * t_dry / speed_up
            coupled = vertices * t_coupled / speed_up
            dry_step = dry + halo_q
            coupled_step = coupled + halo_q + halo_u + transposes
            print(f"| {n}^3 | {nodes} | {n // nodes} | {dry_step * 1e3:.2f} ms | {dry / dry_step:.2f} "
                  f"| {coupled_step * 1e3:.1f} ms | {coupled / coupled_step:.2f} |")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--grid", type=int, nargs="+", default=[64, 128])
    parser.add_argument("--steps", type=int, default=50)
    parser.add_argument("--coupled-steps", type=int, default=2)
    parser.add_argument("--transpose-overhead", type=float, default=1.0)
    args = parser.parse_args()
    per_vertex = None
    for n in args.grid:
        figures = measure(n, args.steps, args.coupled_steps)
        alltoall = alltoall_seconds(n)
        if COMM.rank != 0:
            continue
        print(f"{n}^3 on {COMM.size} rank(s), per step (ms):")
        print("| run | step | halo | transforms | moves | one process |")
        print("|---|---|---|---|---|---|")
        for name, f in figures.items():
            single = f"{f['one process'] * 1e3:.2f}" if "one process" in f else ""
            print(f"| {name} | {f['step'] * 1e3:.2f} | {f['halo'] * 1e3:.3f} | {f['transforms'] * 1e3:.2f} "
                  f"| {f['redistribute'] * 1e3:.3f} | {single} |")
        print(f"halo: {2 * n * n * 5 * 8 / 1e6:.2f} MB of Q sent per rank and step; all-to-all of the "
              f"four transposes' data alone: {alltoall * 1e3:.2f} ms "
              f"({8 * 16 * n**3 / COMM.size / 1e6:.1f} MB per rank)\n")
        # The machine (all its ranks) steps the whole grid: its compute per vertex, the
        # communication taken out.
        per_vertex = ((figures["dry"]["step"] - figures["dry"]["halo"]) / n**3,
                      (figures["coupled"]["step"] - figures["coupled"]["halo"]
                       - figures["coupled"]["redistribute"]) / n**3)
    if per_vertex is not None and COMM.rank == 0 and COMM.size == 1:
        print(f"compute per vertex and step on this machine: dry {per_vertex[0] * 1e9:.1f} ns, "
              f"coupled {per_vertex[1] * 1e9:.1f} ns")
        predict(*per_vertex, args.transpose_overhead)


if __name__ == "__main__":
    main()
