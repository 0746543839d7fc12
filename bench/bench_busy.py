"""The threaded kernels on an idle machine and on one shared with two busy processes.

For each case the library (default threads, and one thread through threadpoolctl) runs side by
side with its NumPy peer, first on an idle machine, then while two competing processes started
here spin on the cores. One line per case and machine state, with both ratios:
  - speed-up: peer time / library time (default threads);
  - threads/1: one-thread time / default-threads time (below 1 means the threads cost time).

Cases: the 3D dry run (16^3 and 48^3, 50 steps) against the peer's dry_run_3d; the confined
assembly (a free-slip ConfinedRun built on the 3k-vertex nephroid) against the peer's
cotangent_operators on the same mesh.

Run: python3 bench/bench_busy.py [--pairs 5]
"""

import argparse
import multiprocessing
import os
import sys
import tempfile
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from bench_kestrane import compare  # noqa: E402

import kestrane as K  # noqa: E402
import reference as peers  # noqa: E402  (the NumPy/SciPy references)
from threadpoolctl import threadpool_limits  # noqa: E402


def spin():
    while True:
        pass


class Competitors:
    """Two processes that keep both cores busy for as long as the block lasts."""

    def __enter__(self):
        ctx = multiprocessing.get_context("spawn")
        self.procs = [ctx.Process(target=spin, daemon=True) for _ in range(2)]
        for p in self.procs:
            p.start()
        return self

    def __exit__(self, *exc):
        for p in self.procs:
            p.terminate()
            p.join()


def dry_3d_case(n, steps=50):
    p = peers.params_3d(nx=n, ny=n, nz=n)
    lp = K.ActiveNematicParams3D(**p)
    q = 0.05 * np.random.default_rng(7).standard_normal((n, n, n, 5))
    lq = K.QField3D.from_numpy(q.reshape(-1, 5).copy(), n, n, n, 1.0)
    out = tempfile.mkdtemp()
    lib = lambda: K.run_dry_active_nematic_3d(lq, lp, steps, 0, out, False)  # noqa: E731
    peer = lambda: peers.dry_run_3d(q, p, steps)  # noqa: E731
    return f"dry_run_3d {n}^3 x {steps}", lib, peer


def assembly_case():
    mesh = K.confined_mesh(K.PlaneCurve.epitrochoid(2.0, 0.85, 60.0), h_bulk=1.6, h_min=0.5)
    v, t = mesh.vertices, mesh.triangles
    lib = lambda: K.ConfinedRun(mesh, 10.0, 1.0, 8, wall="freeslip")  # noqa: E731
    peer = lambda: peers.cotangent_operators(v, t)  # noqa: E731
    return f"confined assembly {mesh.n_vertices} vertices", lib, peer


def measure(case, lib, peer, pairs, state):
    lib_s, peer_s, ratio = compare(lib, peer, pairs)

    def one_thread():
        with threadpool_limits(1):
            lib()

    _, one_s, threads_ratio = compare(lib, one_thread, pairs)
    print(f"{case:<36} {state:<5} lib {lib_s:9.3e} s  1-thread {one_s:9.3e} s  peer {peer_s:9.3e} s"
          f"  speed-up {ratio:7.2f}  threads/1 {threads_ratio:5.2f}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pairs", type=int, default=5)
    args = parser.parse_args()
    cases = [dry_3d_case(16), dry_3d_case(48), assembly_case()]
    print(f"threads by default: {os.cpu_count()} CPUs; load before: {os.getloadavg()[0]:.2f}")
    for case in cases:
        measure(*case, args.pairs, "idle")
    with Competitors():
        for case in cases:
            measure(*case, args.pairs, "busy")


if __name__ == "__main__":
    main()
