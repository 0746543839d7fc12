"""Confined Q-tensor solver against the NumPy/SciPy peer, in one run.

Builds a wall-conforming mesh of about 12k vertices inside the nephroid
epitrochoid(2.0, 0.85, 60.0) (the library mesher when the module has it, else the
peer's lattice points triangulated by the peer), then alternates:

  A  the C++ program bench_confined_ldg: operator assembly (split into triplets,
     geometry, products) and one passive implicit update of both components (what
     ConfinedRun.relax(1, 0.0) does), medians over REPS;
  B  peers.ImplicitFrank.step on the same anchored field (SciPy CG, Jacobi preconditioner),
     median over REPS.

Once after the pairs it also reports the Stokes solver of the same program (constructions
for both wall conditions, one active-stress flow solve each) beside the peer free-slip flow
and two standalone peer Poisson solves, and checks the free-slip velocity against the peer.

The quoted figure is the median over the pairs of peer time / library time.
Run: python3 bench/bench_confined_ldg.py --build build/dev-dec [--pairs 9] [--reps 5]
(build with -DKESTRANE_BENCH=ON; the peer's assembly is done once, outside the timing).
"""

import argparse
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# One BLAS thread for the peer: on a small shared machine a threaded BLAS spins against the
# other work and the peer's time swings by more than ten times from run to run.
# The library program keeps the caller's environment (its assembly products use OpenMP).
LIBRARY_ENV = dict(os.environ)
for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import numpy as np  # noqa: E402

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import reference as P  # noqa: E402
from reference import harness as BP  # noqa: E402


def make_mesh(target, exe=None):
    """The nephroid mesh: from the library mesher (through the bench program), else the peer's."""
    if exe is not None and Path(exe).exists():
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "nephroid.bin")
            done = subprocess.run([exe, "--nephroid", str(target), path], env=LIBRARY_ENV, capture_output=True)
            if done.returncode == 0:
                raw = Path(path).read_bytes()
                nv, nt, nb = np.frombuffer(raw[:24], dtype="<u8")
                v = np.frombuffer(raw[24:24 + 16 * nv], dtype="<f8").reshape(nv, 2)
                t = np.frombuffer(raw[24 + 16 * nv:], dtype="<u8").reshape(nt, 3).astype(np.int64)
                return v.copy(), t, int(nb), "library mesher"
    v, nb = BP.peer_mesh_points(target)
    return v, P.delaunay(v, outline=v[:nb]), nb, "peer lattice + peer Delaunay"


def write_mesh(path, v, t, nb):
    with open(path, "wb") as f:
        np.array([len(v), len(t), nb], dtype="<u8").tofile(f)
        np.ascontiguousarray(v[:, :2], dtype="<f8").tofile(f)
        np.ascontiguousarray(t, dtype="<u8").tofile(f)


def run_library(exe, mesh_path, out_path, reps, n, stokes=False):
    text = subprocess.run([exe, mesh_path, out_path, str(reps)] + (["stokes"] if stokes else []),
                          check=True, capture_output=True, text=True, env=LIBRARY_ENV).stdout
    figures = dict(kv.split("=") for kv in text.split())
    fields = np.fromfile(out_path, dtype="<f8").reshape(6 if stokes else 4, n)
    return {k: float(x) for k, x in figures.items()}, fields


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=str(HERE.parent / "build" / "dev-dec"))
    ap.add_argument("--mesh", type=int, default=12000)
    ap.add_argument("--pairs", type=int, default=5)
    ap.add_argument("--reps", type=int, default=5)
    args = ap.parse_args()
    exe = str(Path(args.build) / "bench_confined_ldg")

    v, t, nb, source = make_mesh(args.mesh, exe)
    n = len(v)
    consts = dict(k_frank=16384.0, a_landau=-16384.0, c_landau=16384.0, gamma=100.0)
    dt = 1e-4
    frank = P.ImplicitFrank(v, t, nb, consts, dt, cg_tol=1e-10)

    ratios, lib_steps, flow_steps, peer_steps, lib_mins, peer_mins = [], [], [], [], [], []
    with tempfile.TemporaryDirectory() as tmp:
        mesh_path, out_path = os.path.join(tmp, "mesh.bin"), os.path.join(tmp, "out.bin")
        write_mesh(mesh_path, v, t, nb)
        for pair in range(args.pairs):
            figures, fields = run_library(exe, mesh_path, out_path, args.reps, n, stokes=pair == args.pairs - 1)
            times = []
            for _ in range(args.reps):
                t0 = time.perf_counter()
                pxx, pxy = frank.step(fields[0], fields[1])
                times.append(time.perf_counter() - t0)
            peer = statistics.median(times)
            lib_mins.append(figures["passive_step_min"])
            peer_mins.append(min(times))
            lib_steps.append(figures["passive_step"])
            flow_steps.append(figures["step"])
            peer_steps.append(peer)
            ratios.append(peer / figures["passive_step"])
    diff = max(np.abs(fields[2] - pxx).max(), np.abs(fields[3] - pxy).max()) / max(
        np.abs(pxx).max(), np.abs(pxy).max())

    # The flow of the same start field, free slip, active stress: the peer's velocity is an
    # independent check of the library's Stokes solver (iterative, to 1e-8, against a direct solve).
    wall = P.wall_vertex_list(v, t, nb, wall_h=0.05)
    solver = P.MeshPoisson(v, t, wall)
    zeta, eta = 16384.0 / 100.0, 128.0 * math.sqrt(10.0)
    flow_times = []
    for _ in range(args.reps):
        t0 = time.perf_counter()
        peer_vel, _ = P.mesh_flow_freeslip(v, t, wall, fields[0], fields[1], zeta, eta, poisson=solver)
        flow_times.append(time.perf_counter() - t0)
    rng = np.random.default_rng(0)
    rhs = rng.standard_normal(n)
    two_times = []
    for _ in range(args.reps):
        t0 = time.perf_counter()
        P.poisson_solve(v, t, wall, rhs), P.poisson_solve(v, t, wall, rhs)
        two_times.append(time.perf_counter() - t0)
    lib_vel = fields[4:6].T
    flow_diff = np.abs(lib_vel - peer_vel).max() / np.abs(peer_vel).max()

    print(f"mesh: {n} vertices, {len(t)} triangles, {nb} wall vertices ({source})")
    print(f"assembly: {figures['assembly'] * 1e3:.2f} ms total; triplets {figures['triplets'] * 1e3:.2f} ms, "
          f"geometry {figures['geometry'] * 1e3:.2f} ms, products {figures['products'] * 1e3:.2f} ms")
    print(f"flow-coupled step entry (still fluid): {statistics.median(flow_steps) * 1e3:.2f} ms")
    print(f"implicit passive update (both components): library {statistics.median(lib_steps) * 1e3:.2f} ms, "
          f"{int(figures['cg_iterations'])} CG iterations; peer {statistics.median(peer_steps) * 1e3:.2f} ms; "
          f"speed-up peer/library {statistics.median(ratios):.2f} (median of {args.pairs} pairs); "
          f"max rel diff {diff:.2e}")
    print(f"  fastest of all samples (robust to a loaded machine): library {min(lib_mins) * 1e3:.2f} ms, "
          f"peer {min(peer_mins) * 1e3:.2f} ms, ratio {min(peer_mins) / min(lib_mins):.2f}")
    print(f"Stokes ({int(figures['n_wall'])} wall-list vertices): MeshPoisson construction "
          f"{figures['poisson_factorise'] * 1e3:.1f} ms (preconditioner {int(figures['preconditioner'])}: 0 direct); "
          f"MeshStokes free slip {figures['stokes_freeslip'] * 1e3:.1f} ms, no slip {figures['stokes_noslip']:.2f} s "
          f"(wall influence about {figures['stokes_noslip'] - figures['stokes_freeslip']:.2f} s)")
    print("flow solve, active stress (cold / warm-started repeat): free slip "
          f"{figures['flow_freeslip_cold'] * 1e3:.1f} / {figures['flow_freeslip_warm'] * 1e3:.1f} ms "
          f"({int(figures['flow_freeslip_cold_iterations'])} / {int(figures['flow_freeslip_warm_iterations'])} "
          f"CG iterations), no slip {figures['flow_noslip_cold'] * 1e3:.1f} / {figures['flow_noslip_warm'] * 1e3:.1f} ms "
          f"({int(figures['flow_noslip_cold_iterations'])} / {int(figures['flow_noslip_warm_iterations'])}); "
          f"peer free-slip flow with its factor reused "
          f"{statistics.median(flow_times) * 1e3:.1f} ms, two standalone peer poisson_solve "
          f"{statistics.median(two_times) * 1e3:.1f} ms; free-slip velocity max rel diff to the peer {flow_diff:.2e}")


if __name__ == "__main__":
    main()
