"""The defect scan and the snapshots that use it, this build against another, in one run.

- `scan_defects` on 256 x 256 and 1024 x 1024 fields, turbulent (300 steps from a small random
  perturbation) and coarsened (longer runs, fewer defects): ns per plaquette.
- A 256 x 256 run of 500 steps (from the turbulent field) with snap_every 10 against the same
  run with snap_every 0.

The fields are made once, by this build, and handed to the other as arrays. Run:

    PYTHONPATH=build/dev python3 bench/bench_defect_scan.py [--before DIR] [--repeats N]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

FIELDS = [("turbulent", 256, 300), ("coarsened", 256, 3000),
          ("turbulent", 1024, 300), ("coarsened", 1024, 1500)]


def make_fields(path):
    import kestrane as K
    arrays = {}
    for label, n, steps in FIELDS:
        p = K.ActiveNematicParams.default_test()
        p.nx = p.ny = n
        q0 = K.QField2D.random_perturbation(n, n, 1.0, 0.01, 3)
        arrays[f"{label}_{n}"] = K.run_dry_active_nematic(q0, p, steps, 0)[0].to_numpy()
    np.savez(path, **arrays)


def median_time(fn, repeats, inner=1):
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        for _ in range(inner):
            fn()
        times.append((time.perf_counter() - t0) / inner)
    return statistics.median(times)


def measure(path, repeats):
    import kestrane as K
    data = np.load(path)
    out = {}
    for label, n, _ in FIELDS:
        q = K.QField2D.from_numpy(data[f"{label}_{n}"].copy(), n, n, 1.0)
        found = len(K.scan_defects(q))
        t = median_time(lambda: K.scan_defects(q), repeats, inner=5 if n <= 256 else 1)
        out[f"scan {label} {n}"] = (t / (n * n) * 1e9, found)
    p = K.ActiveNematicParams.default_test()
    p.nx = p.ny = 256
    q = K.QField2D.from_numpy(data["turbulent_256"].copy(), 256, 256, 1.0)
    # The two runs alternate, three pairs, so that load changes fall on both.
    runs = {0: [], 10: []}
    for _ in range(3 * repeats):
        for snap_every in (0, 10):
            runs[snap_every].append(
                median_time(lambda: K.run_dry_active_nematic(q, p, 500, snap_every), 1))
    out["run"] = (statistics.median(runs[0]), statistics.median(runs[10]))
    return out


def median_of(runs):
    """Per key, the median of each component over the rounds."""
    return {key: tuple(statistics.median(r[key][k] for r in runs) for k in range(len(runs[0][key])))
            for key in runs[0]}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--before", help="build directory of the module to compare with")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        print(repr(measure(args.child, args.repeats)))
        return
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "fields.npz")
        make_fields(path)
        # Rounds alternate between the builds (one sample each), so that a change in the
        # machine's load falls on both; the figures are medians over the rounds.
        samples = {"before": [], "this build": []}
        for _ in range(args.repeats):
            if args.before:
                env = dict(os.environ, PYTHONPATH=args.before)
                cmd = [sys.executable, __file__, "--child", path, "--repeats", "1"]
                out = subprocess.run(cmd, env=env, capture_output=True, text=True, check=True).stdout
                samples["before"].append(eval(out))
            samples["this build"].append(measure(path, 1))
        rows = [(name, median_of(runs)) for name, runs in samples.items() if runs]
    print(f"median of {args.repeats} alternating rounds; before = {args.before}")
    for label, n, steps in FIELDS:
        key = f"scan {label} {n}"
        cells = "  ".join(f"{name} {r[key][0]:7.1f} ns/plaquette" for name, r in rows)
        print(f"scan_defects {n}x{n} {label:<9} ({rows[-1][1][key][1]:6d} defects)  {cells}")
    for name, r in rows:
        off, on = r["run"]
        print(f"run 256x256, 500 steps [{name}]: snap_every 0 {off:.3f} s, snap_every 10 {on:.3f} s, "
              f"ratio {on / off:.3f}")


if __name__ == "__main__":
    main()
