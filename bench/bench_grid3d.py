"""The 3D grid family against the NumPy peers, side by side in one run.

  - the dry run on 48^3 and 128^3 with 1 and 2 threads (each thread count in its own process,
    set through OMP_NUM_THREADS): vertex updates per second, the speed-up over the peer, and
    the share of the machine's copy bandwidth the step achieves (the step reads and writes at
    least 80 bytes per vertex), each by CPU time and by wall time;
  - a tracked 32^3 run, 100 steps with a snapshot every 10: the share of time in tracking;
  - snapshot writing on 64^3 against numpy.save of the same array.

Run: python3 bench/bench_grid3d.py [--pairs N] [--sizes 48,128] [--dry-only]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from bench_kestrane import compare_cpu, machine_load, report_cpu, sample, sample_both  # noqa: E402

import kestrane as K  # noqa: E402
import reference as peers  # noqa: E402  (the NumPy/SciPy references)


def library_params(n):
    p = peers.params_3d(nx=n, ny=n, nz=n)
    return p, K.ActiveNematicParams3D(**p)


def copy_bandwidth(nbytes=256 * 2**20):
    """Bytes moved per second (read + write) by np.copyto of a large array, best of 5, by the
    wall clock and by CPU time."""
    src = np.ones(nbytes // 8)
    dst = np.empty_like(src)
    np.copyto(dst, src)
    times = [sample_both(lambda: np.copyto(dst, src), 1) for _ in range(5)]
    return 2 * nbytes / min(t[0] for t in times), 2 * nbytes / min(t[1] for t in times)


def dry_step_case(n, steps, pairs):
    """One process, one thread count: the figures of the dry run as a dict."""
    p, lp = library_params(n)
    rng = np.random.default_rng(7)
    q = 0.05 * rng.standard_normal((n, n, n, 5))
    lq = K.QField3D.from_numpy(q.reshape(-1, 5).copy(), n, n, n, 1.0)
    with tempfile.TemporaryDirectory() as out:
        lib = lambda: K.run_dry_active_nematic_3d(lq, lp, steps, 0, out, False)  # noqa: E731
        base = lambda: K.run_dry_active_nematic_3d(lq, lp, 0, 0, out, False)  # noqa: E731
        peer = lambda: peers.dry_run_3d(q, p, steps)  # noqa: E731
        diff = np.max(np.abs(lib()[0].q - peer())) / np.max(np.abs(q))
        r = compare_cpu(lib, peer, pairs)
        # The run copies the field in and out once; take that away from the per-step time.
        base_t = [sample_both(base, 3) for _ in range(pairs)]
    r["step_wall"] = (r["lib_wall"] - statistics.median(t[0] for t in base_t)) / steps
    r["step_cpu"] = (r["lib_cpu"] - statistics.median(t[1] for t in base_t)) / steps
    r["bandwidth_wall"], r["bandwidth_cpu"] = copy_bandwidth()
    r.update(diff=float(diff), threads=int(os.environ.get("OMP_NUM_THREADS", "0")))
    return r


def bench_dry_step(sizes, pairs):
    for n in sizes:
        steps = 10 if n >= 96 else 50
        for threads in (1, 2):
            code = (f"import json, sys; sys.path.insert(0, {str(HERE)!r}); import bench_grid3d as b; "
                    f"print(json.dumps(b.dry_step_case({n}, {steps}, {pairs})))")
            env = dict(os.environ, OMP_NUM_THREADS=str(threads))
            out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                                 text=True, check=True)
            r = json.loads(out.stdout.strip().splitlines()[-1])
            vertices = n ** 3
            share_cpu = 80 * vertices / r["step_cpu"] / r["bandwidth_cpu"]
            share_wall = 80 * vertices / r["step_wall"] / r["bandwidth_wall"]
            report_cpu(f"dry_run_3d {n}^3, {steps} steps, {threads} thread(s)", r,
                       f"{vertices / r['step_cpu']:.3e} vertex updates per CPU second; copy "
                       f"bandwidth share {share_cpu:.0%} by CPU time ({r['bandwidth_cpu'] / 1e9:.1f} "
                       f"GB/s), {share_wall:.0%} by wall time ({r['bandwidth_wall'] / 1e9:.1f} GB/s); "
                       f"max rel diff {r['diff']:.1e}")


def bench_tracking(n=32, steps=100, every=10, pairs=3):
    p = K.ActiveNematicParams3D.default_test()
    p.nx = p.ny = p.nz = n
    # A developed field, so that there are lines to find.
    q0 = K.QField3D.random_perturbation(n, n, n, 1.0, 0.05, 7)
    with tempfile.TemporaryDirectory() as out:
        q = K.run_dry_active_nematic_3d(q0, p, 300, 0, out, False)[0]
        tracked = lambda: K.run_dry_active_nematic_3d(q, p, steps, every, out, True)  # noqa: E731
        plain = lambda: K.run_dry_active_nematic_3d(q, p, steps, every, out, False)  # noqa: E731
        t_on = statistics.median(sample(tracked, 1) for _ in range(pairs))
        t_off = statistics.median(sample(plain, 1) for _ in range(pairs))
        lines = statistics.mean(s.n_disclination_lines for s in tracked()[1])
    print(f"{'tracked run ' + str(n) + '^3, ' + str(steps) + ' steps, snapshot every ' + str(every):<44} "
          f"lib {t_on:10.3e} s  untracked {t_off:10.3e} s  tracking share {(t_on - t_off) / t_on:.0%}, "
          f"{(t_on - t_off) / (steps // every) * 1e3:.1f} ms per tracked snapshot, "
          f"{lines:.0f} lines per snapshot")


def quiet_stderr(fn):
    """fn with the process's standard error (fd 2) sent to /dev/null: failed writes warn there."""
    def run():
        saved = os.dup(2)
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 2)
        try:
            return fn()
        finally:
            os.dup2(saved, 2)
            os.close(null)
            os.close(saved)
    return run


def bench_snapshot_write(n=64, pairs=15):
    p = K.ActiveNematicParams3D.default_test()
    p.nx = p.ny = p.nz = n
    q = K.QField3D.random_perturbation(n, n, n, 1.0, 0.05, 7)
    arr = q.q
    mb = arr.nbytes / 1e6
    with tempfile.TemporaryDirectory() as out:
        target = Path(out) / "peer.npy"
        missing = str(Path(out) / "missing")
        # The same one-snapshot run into a directory that exists and into one that does not
        # (the write fails at once): the difference is the time of writing the file.
        written = quiet_stderr(lambda: K.run_dry_active_nematic_3d(q, p, 1, 1, out, False))
        failed = quiet_stderr(lambda: K.run_dry_active_nematic_3d(q, p, 1, 1, missing, False))
        save = lambda: np.save(target, arr)  # noqa: E731
        written()
        save()
        diffs, saves = [], []
        for _ in range(pairs):
            diffs.append(sample(written, 1) - sample(failed, 1))
            saves.append(sample(save, 1))
        write_s = max(statistics.median(diffs), 1e-9)
        save_s = statistics.median(saves)
        same = Path(out, "q_000000.npy").read_bytes()[:128] == target.read_bytes()[:128]
    print(f"{'snapshot write ' + str(n) + '^3 (' + f'{mb:.1f}' + ' MB)':<44} lib {write_s:10.3e} s  "
          f"numpy.save {save_s:10.3e} s  lib {mb / write_s:.0f} MB/s, numpy.save {mb / save_s:.0f} MB/s, "
          f"same header bytes: {same}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--sizes", default="48,128")
    parser.add_argument("--dry-only", action="store_true", help="only the dry runs")
    args = parser.parse_args()
    print(f"kestrane from {K.__file__}; {args.pairs} interleaved pairs per case; {machine_load()}")
    bench_dry_step([int(s) for s in args.sizes.split(",")], args.pairs)
    if args.dry_only:
        return
    bench_tracking()
    bench_snapshot_write()


if __name__ == "__main__":
    main()
