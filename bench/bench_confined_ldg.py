"""Confined Q-tensor solver against the NumPy/SciPy peer, in one run.

Builds a wall-conforming mesh of about 12k vertices inside the nephroid
epitrochoid(2.0, 0.85, 60.0) (the library mesher when the module has it, else the
peer's lattice points triangulated by the peer), then alternates:

  A  the C++ program bench_confined_ldg: operator assembly (split into triplets,
     geometry, products) and one passive implicit update of both components (what
     ConfinedRun.relax(1, 0.0) does), medians over REPS;
  B  peers.ImplicitFrank.step on the same anchored field (SciPy CG, Jacobi preconditioner),
     median over REPS.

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

import numpy as np

HERE = Path(__file__).resolve().parent
# The shared peers sit beside the repository (or beside the worktree folder).
for _root in (HERE.parents[1], HERE.parents[2]):
    if (_root / "shared" / "bench" / "peers.py").exists():
        sys.path.insert(0, str(_root / "shared" / "bench"))
if "KESTRANE_PEERS" in os.environ:
    sys.path.insert(0, os.environ["KESTRANE_PEERS"])
import peers as P  # noqa: E402
import bench_peers as BP  # noqa: E402


def make_mesh(target):
    try:
        import kestrane as K
        if hasattr(K, "confined_mesh"):
            BP.K = K
            curve, kw = BP.library_mesher(target)
            m = K.confined_mesh(curve, **kw)
            return np.asarray(m.vertices), np.asarray(m.triangles), m.n_boundary, "library mesher"
    except ImportError:
        pass
    v, nb = BP.peer_mesh_points(target)
    return v, P.delaunay(v, outline=v[:nb]), nb, "peer lattice + peer Delaunay"


def write_mesh(path, v, t, nb):
    with open(path, "wb") as f:
        np.array([len(v), len(t), nb], dtype="<u8").tofile(f)
        np.ascontiguousarray(v[:, :2], dtype="<f8").tofile(f)
        np.ascontiguousarray(t, dtype="<u8").tofile(f)


def run_library(exe, mesh_path, out_path, reps, n):
    line = subprocess.run([exe, mesh_path, out_path, str(reps)], check=True, capture_output=True,
                          text=True).stdout.strip()
    figures = dict(kv.split("=") for kv in line.split())
    fields = np.fromfile(out_path, dtype="<f8").reshape(4, n)
    return {k: float(x) for k, x in figures.items()}, fields


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=str(HERE.parent / "build" / "dev-dec"))
    ap.add_argument("--mesh", type=int, default=12000)
    ap.add_argument("--pairs", type=int, default=5)
    ap.add_argument("--reps", type=int, default=5)
    args = ap.parse_args()
    exe = str(Path(args.build) / "bench_confined_ldg")

    v, t, nb, source = make_mesh(args.mesh)
    n = len(v)
    consts = dict(k_frank=16384.0, a_landau=-16384.0, c_landau=16384.0, gamma=100.0)
    dt = 1e-4
    frank = P.ImplicitFrank(v, t, nb, consts, dt, cg_tol=1e-10)

    ratios, lib_steps, flow_steps, peer_steps = [], [], [], []
    with tempfile.TemporaryDirectory() as tmp:
        mesh_path, out_path = os.path.join(tmp, "mesh.bin"), os.path.join(tmp, "out.bin")
        write_mesh(mesh_path, v, t, nb)
        for _ in range(args.pairs):
            figures, fields = run_library(exe, mesh_path, out_path, args.reps, n)
            times = []
            for _ in range(args.reps):
                t0 = time.perf_counter()
                pxx, pxy = frank.step(fields[0], fields[1])
                times.append(time.perf_counter() - t0)
            peer = statistics.median(times)
            lib_steps.append(figures["passive_step"])
            flow_steps.append(figures["step"])
            peer_steps.append(peer)
            ratios.append(peer / figures["passive_step"])
    diff = max(np.abs(fields[2] - pxx).max(), np.abs(fields[3] - pxy).max()) / max(
        np.abs(pxx).max(), np.abs(pxy).max())

    print(f"mesh: {n} vertices, {len(t)} triangles, {nb} wall vertices ({source})")
    print(f"assembly: {figures['assembly'] * 1e3:.2f} ms total; triplets {figures['triplets'] * 1e3:.2f} ms, "
          f"geometry {figures['geometry'] * 1e3:.2f} ms, products {figures['products'] * 1e3:.2f} ms")
    print(f"flow-coupled step entry (still fluid): {statistics.median(flow_steps) * 1e3:.2f} ms")
    print(f"implicit passive update (both components): library {statistics.median(lib_steps) * 1e3:.2f} ms, "
          f"{int(figures['cg_iterations'])} CG iterations; peer {statistics.median(peer_steps) * 1e3:.2f} ms; "
          f"speed-up peer/library {statistics.median(ratios):.2f} (median of {args.pairs} pairs); "
          f"max rel diff {diff:.2e}")


if __name__ == "__main__":
    main()
