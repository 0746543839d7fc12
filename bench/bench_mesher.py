"""The graded mesher: whole builds at three sizes (CPU and wall seconds, and a digest of the
vertex coordinates to compare point sets between builds), the adjacency-walk cavity search against
the full scan, and the triangulation stage alone against scipy.spatial.Delaunay (the reference
peer `delaunay`) on the same final points, all in one run.

Run: python3 bench/bench_mesher.py [--repeats N] [--bench-binary PATH] [--skip-scan] [--builds-only]
The C++ timings come from `bench_mesher` (configure with -DKESTRANE_BENCH=ON); by default it
is looked for beside the kestrane module.
"""

import argparse
import hashlib
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

import kestrane as K

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import reference as peers  # noqa: E402  (the NumPy/SciPy references)
from bench_kestrane import machine_load  # noqa: E402

WALL = dict(q=2.0, d=0.85, r=60.0)
# h_bulk giving about 3.5k, 12k and 50k vertices on this wall (h_min = h_bulk / 4).
SIZES = {"3.5k": 1.5, "12k": 0.8, "50k": 0.4}


def timed(fn, repeats):
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times), out


def timed_both(fn, repeats):
    """Medians of wall and CPU seconds (this process's; the build runs on one thread)."""
    walls, cpus = [], []
    for _ in range(repeats):
        w0, c0 = time.perf_counter(), time.process_time()
        out = fn()
        walls.append(time.perf_counter() - w0)
        cpus.append(time.process_time() - c0)
    return statistics.median(walls), statistics.median(cpus), out


def point_digest(mesh):
    """A short digest of the vertex coordinates' bits, to tell point sets apart between builds."""
    return hashlib.sha256(np.ascontiguousarray(mesh.vertices, dtype=np.float64).tobytes()).hexdigest()[:16]


def run_binary(binary, *args):
    done = subprocess.run([str(binary), *map(str, args)], capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--bench-binary", default=str(Path(K.__file__).resolve().parent / "bench_mesher"))
    parser.add_argument("--skip-scan", action="store_true")
    parser.add_argument("--builds-only", action="store_true", help="only the whole builds")
    args = parser.parse_args()
    binary = Path(args.bench_binary)
    have_binary = binary.exists()
    if not have_binary:
        print(f"note: {binary} not found; C++ stage timings skipped", file=sys.stderr)

    curve = K.PlaneCurve.epitrochoid(WALL["q"], WALL["d"], WALL["r"])
    print(f"wall {curve!r}, h_min = h_bulk / 4, default grade, 8 smoothing passes, seed 0")
    print(f"{machine_load()}")
    print("case, vertices, confined_mesh median CPU s, median wall s, vertex digest, note")
    meshes = {}
    for name, h in SIZES.items():
        repeats = 1 if name == "50k" else args.repeats
        wall, cpu, mesh = timed_both(lambda: K.confined_mesh(curve, h_bulk=h, h_min=h / 4), repeats)
        meshes[name] = mesh
        print(f"confined_mesh {name}, {mesh.n_vertices}, {cpu:.3f}, {wall:.3f}, {point_digest(mesh)}, h_bulk={h}")
    if args.builds_only:
        return

    if have_binary and not args.skip_scan:
        h = SIZES["12k"]
        walk = run_binary(binary, "build", h)
        scan = run_binary(binary, "build", h, "scan")
        print(f"cavity search 12k, {walk['vertices']}, walk {walk['seconds']:.3f} s, "
              f"scan {scan['seconds']:.3f} s, scan/walk = {scan['seconds'] / walk['seconds']:.1f}")

    print("delaunay stage, points, library median s, scipy median s, speed-up scipy/library, differing triangles")
    for name, mesh in meshes.items():
        v, nb = mesh.vertices, mesh.n_boundary
        peer_s, peer_t = timed(lambda: peers.delaunay(v, outline=v[:nb]), args.repeats)
        ours = {tuple(sorted(t)) for t in mesh.triangles.tolist()}
        theirs = {tuple(sorted(t)) for t in peer_t.tolist()}
        differ = len(ours ^ theirs) / max(len(theirs), 1)
        if have_binary:
            with tempfile.NamedTemporaryFile(suffix=".f64", delete=False) as f:
                f.write(np.ascontiguousarray(v, dtype=np.float64).tobytes())
            try:
                lib = run_binary(binary, "delaunay", f.name, nb, args.repeats)
            finally:
                os.unlink(f.name)
            lib_s = lib["median_seconds"]
            print(f"delaunay {name}, {len(v)}, {lib_s:.4f}, {peer_s:.4f}, {peer_s / lib_s:.2f}, {differ:.4%}")
        else:
            print(f"delaunay {name}, {len(v)}, -, {peer_s:.4f}, -, {differ:.4%}")


if __name__ == "__main__":
    main()
