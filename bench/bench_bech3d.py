"""One coupled 3D step against the NumPy peer, side by side in one run, and where its time goes.

  - run_bech_3d with `steps` steps and no snapshots against peers.bech_run_3d (Stokes solve,
    Beris-Edwards Euler update, Cahn-Hilliard step; the peer has no noise, so neither has the
    library run) on 32^3 and 64^3: speed-up per step by CPU and by wall time, and the largest
    difference;
  - the split of one step into the 3D transforms and the rest, from bench/bech3d_split.cpp
    compiled against the build's static libraries (skipped when they are not found).

Run: PYTHONPATH=build/dev python3 bench/bench_bech3d.py [--pairs N] [--sizes 32,64]
"""

import argparse
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from bench_kestrane import compare_cpu, machine_load, report_cpu  # noqa: E402

import kestrane as K  # noqa: E402
import reference as peers  # noqa: E402  (the NumPy/SciPy references)


def bench_step(n, steps, pairs):
    p = peers.params_3d(nx=n, ny=n, nz=n)
    lp = K.ActiveNematicParams3D(**p)
    rng = np.random.default_rng(11)
    q = 0.05 * rng.standard_normal((n, n, n, 5))
    phi = 0.1 + 0.1 * rng.standard_normal((n, n, n))
    lq = K.QField3D.from_numpy(q.reshape(-1, 5).copy(), n, n, n, 1.0)
    lphi = K.ScalarField3D.from_numpy(phi.reshape(-1).copy(), n, n, n, 1.0)
    with tempfile.TemporaryDirectory() as out:
        lib = lambda: K.run_bech_3d(lq, lphi, lp, steps, 0, out, False)  # noqa: E731
        peer = lambda: peers.bech_run_3d(q, phi, p, steps)  # noqa: E731
        (lq_end, lphi_end, _), (q_end, phi_end) = lib(), peer()
        diff_q = np.max(np.abs(lq_end.q.reshape(q.shape) - q_end)) / np.max(np.abs(q_end))
        diff_phi = np.max(np.abs(lphi_end.phi.reshape(phi.shape) - phi_end)) / np.max(np.abs(phi_end))
        r = compare_cpu(lib, peer, pairs)
    for key in ("lib_wall", "peer_wall", "lib_cpu", "peer_cpu"):
        r[key] /= steps
    report_cpu(f"bech_run_3d {n}^3 (per step, {steps} per call)", r,
               f"max rel diff q {diff_q:.1e}, phi {diff_phi:.1e} (goal: speed-up >= 7)")


def build_dir():
    for entry in sys.path:
        if entry and Path(entry, "libkestrane_grid3d.a").exists():
            return Path(entry)
    return None


def bench_split(sizes):
    build = build_dir()
    if build is None:
        print("split: no libkestrane_grid3d.a on sys.path (run with PYTHONPATH=<build dir>); skipped")
        return
    root = HERE.parent
    with tempfile.TemporaryDirectory() as tmp:
        exe = Path(tmp, "bech3d_split")
        subprocess.run(["g++", "-std=c++20", "-O3", f"-I{root / 'src'}", str(HERE / "bech3d_split.cpp"),
                        str(build / "libkestrane_grid3d.a"), str(build / "libkestrane_geo.a"),
                        str(build / "libkestrane_core.a"), "-lfftw3", "-fopenmp", "-o", str(exe)],
                       check=True)
        for n in sizes:
            repeats = 9 if n <= 32 else 5
            _, step_s, fft_s = subprocess.run([str(exe), str(n), str(repeats)], check=True,
                                              capture_output=True, text=True).stdout.split()
            step_s, fft_s = float(step_s), float(fft_s)
            print(f"{'bech step split ' + str(n) + '^3':<44} step {step_s:10.3e} s  "
                  f"3D transforms {fft_s:10.3e} s ({100 * fft_s / step_s:.0f}%), "
                  f"the rest {step_s - fft_s:10.3e} s ({100 * (1 - fft_s / step_s):.0f}%)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--sizes", default="32,64")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    print(f"kestrane from {K.__file__}; {args.pairs} interleaved pairs per case; {machine_load()}")
    for n in sizes:
        # As many steps per call as the other benchmarks take (reference.STEPS).
        bench_step(n, 5, args.pairs)
    bench_split(sizes)


if __name__ == "__main__":
    main()
