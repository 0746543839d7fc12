"""ConfinedRun on the 12k-vertex nephroid against the NumPy/SciPy peer, in one process.

Reports:
  - construction for both wall conditions on the nephroid at 3k and 12.6k vertices, wall time
    and CPU time (all threads) of each, median over --reps, in a child process that keeps the
    library's own thread count (the peers below run on one thread); the no-slip wall makes one
    pair of Poisson solves per wall vertex, in lock-step blocks over the library's threads;
  - step(10) with picard = 1 and 2: time per step, CG and Stokes iterations of the last step;
  - the peer's standalone poisson_solve on the same mesh and wall list (a step of the run
    makes two Poisson solves, vorticity and stream function, per Picard pass), and the ratio
    (two peer solves) / (one library step);
  - peak memory of a no-slip and a free-slip run, each in a fresh child process, on the
    nephroid at two sizes, so the growth with the wall vertex count shows.

Run: PYTHONPATH=build/dev-run python3 bench/bench_confined_run.py [--reps 3]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

# The construction child keeps the library's own thread count unless the caller set one.
_omp_given = "OMP_NUM_THREADS" in os.environ
for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import numpy as np  # noqa: E402

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import reference as P  # noqa: E402

import kestrane  # noqa: E402

WALL = (2.0, 0.85, 60.0)
SIZES = {"12k": dict(h_bulk=0.8, h_min=0.3), "3k": dict(h_bulk=1.6, h_min=0.5)}


def nephroid(size):
    return kestrane.confined_mesh(kestrane.PlaneCurve.epitrochoid(*WALL), **SIZES[size])


def timed(f):
    t = time.perf_counter()
    out = f()
    return time.perf_counter() - t, out


def resident_mib():
    # Current resident size: the peak would be the mesher's, not the run's.
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def memory_child(size, wall):
    mesh = nephroid(size)
    before = resident_mib()
    run = kestrane.ConfinedRun(mesh, 10.0, 1.0, 8, wall=wall)
    run.step(2)
    after = resident_mib()
    print(json.dumps(dict(vertices=mesh.n_vertices, wall=run.wall_vertices, before_mib=before, after_mib=after)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--child", nargs=2)
    ap.add_argument("--construction-child", nargs=2)
    ap.add_argument("--memory-only", action="store_true")
    args = ap.parse_args()
    if args.child:
        memory_child(*args.child)
        return
    if args.construction_child:
        construction_child(args.construction_child[0], int(args.construction_child[1]))
        return
    if not args.memory_only:
        timings(args.reps)
    memory()


def construction_child(size, reps):
    """Prints, for each wall, the (wall seconds, CPU seconds of every thread) of each construction."""
    mesh = nephroid(size)
    out = dict(mesh=str(mesh), vertices=mesh.n_vertices)
    for wall in ("noslip", "freeslip"):
        out[wall] = []
        for _ in range(reps):
            wall_start, cpu_start = time.perf_counter(), time.process_time()
            kestrane.ConfinedRun(mesh, 10.0, 1.0, 8, wall=wall)
            out[wall].append((time.perf_counter() - wall_start, time.process_time() - cpu_start))
    print(json.dumps(out))


def construction(reps):
    env = dict(os.environ)
    if not _omp_given:
        env["OMP_NUM_THREADS"] = str(len(os.sched_getaffinity(0)))
    for size in ("3k", "12k"):
        done = subprocess.run([sys.executable, __file__, "--construction-child", size, str(reps)],
                              capture_output=True, text=True, check=True, env=env)
        m = json.loads(done.stdout)
        print(f"mesh {size}: {m['mesh']}")
        for wall in ("noslip", "freeslip"):
            runs = m[wall]
            print(f"construction {wall} {m['vertices']} vertices: wall {statistics.median(r[0] for r in runs):.3f} s, "
                  f"CPU {statistics.median(r[1] for r in runs):.3f} s (median over {reps})")


def timings(reps):
    construction(reps)

    mesh = nephroid("12k")

    v, t = mesh.vertices, mesh.triangles
    step_times = {}
    for wall in ("noslip", "freeslip"):
        for picard in (1, 2):
            run = kestrane.ConfinedRun(mesh, 10.0, 1.0, 8, wall=wall, picard=picard)
            run.step(1)  # the first step starts cold; time the warm ones
            per = [timed(lambda: run.step(10))[0] / 10 for _ in range(reps)]
            s = run.stats()
            step_times[wall, picard] = statistics.median(per)
            print(f"step {wall} picard={picard}: {1e3 * step_times[wall, picard]:.2f} ms/step "
                  f"(cg {s['cg_iterations']}, stokes {s['stokes_iterations']}, courant {s['courant']:.2e})")

    run = kestrane.ConfinedRun(mesh, 10.0, 1.0, 8)
    dirichlet = P.wall_vertex_list(v, t, mesh.n_boundary)
    assert len(dirichlet) == run.wall_vertices
    f = np.random.default_rng(1).standard_normal(len(v))
    f[dirichlet] = 0.0
    peer = statistics.median(timed(lambda: P.poisson_solve(v, t, dirichlet, f))[0] for _ in range(reps))
    print(f"peer poisson_solve: {1e3 * peer:.1f} ms; two solves {2e3 * peer:.1f} ms")
    for (wall, picard), s in step_times.items():
        print(f"  two peer solves / library step ({wall}, picard={picard}): {2 * peer / s:.1f}x")



def memory():
    for size in ("3k", "12k"):
        for wall in ("freeslip", "noslip"):
            out = subprocess.run([sys.executable, __file__, "--child", size, wall], capture_output=True,
                                 text=True, check=True).stdout
            m = json.loads(out)
            print(f"resident memory {wall}, {m['vertices']} vertices, {m['wall']} wall vertices: run adds "
                  f"{m['after_mib'] - m['before_mib']:.1f} MiB (process {m['after_mib']:.0f} MiB)")


if __name__ == "__main__":
    main()
