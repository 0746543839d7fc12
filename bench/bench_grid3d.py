"""The 3D grid family against the NumPy peers, side by side in one run.

  - the dry step on 64^3 and 128^3 with 1 and 2 OpenMP threads (each thread count in its own
    process, since the pool is sized when the process starts): vertex updates per second, the
    speed-up over the peer, and the share of the machine's copy bandwidth the step achieves
    (the step reads and writes at least 80 bytes per vertex);
  - a tracked 32^3 run, 100 steps with a snapshot every 10: the share of time in tracking;
  - snapshot writing on 64^3 against numpy.save of the same array.

Run: python3 bench/bench_grid3d.py [--pairs N] [--sizes 64,128]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, os.environ.get("KESTRANE_PEERS", str(HERE.parents[1] / "shared" / "bench")))

from bench_kestrane import compare, report, sample  # noqa: E402

import kestrane as K  # noqa: E402
import peers  # noqa: E402


def library_params(n):
    p = peers.params_3d(nx=n, ny=n, nz=n)
    return p, K.ActiveNematicParams3D(**p)


def copy_bandwidth(nbytes=256 * 2**20):
    """Bytes moved per second (read + write) by np.copyto of a large array, best of 5."""
    src = np.ones(nbytes // 8)
    dst = np.empty_like(src)
    np.copyto(dst, src)
    best = min(sample(lambda: np.copyto(dst, src), 1) for _ in range(5))
    return 2 * nbytes / best


def dry_step_case(n, steps, pairs):
    """One process, one thread count: the figures of the dry step as a dict."""
    p, lp = library_params(n)
    rng = np.random.default_rng(7)
    q = 0.05 * rng.standard_normal((n, n, n, 5))
    lq = K.QField3D.from_numpy(q.reshape(-1, 5).copy(), n, n, n, 1.0)
    with tempfile.TemporaryDirectory() as out:
        lib = lambda: K.run_dry_active_nematic_3d(lq, lp, steps, 0, out, False)  # noqa: E731
        base = lambda: K.run_dry_active_nematic_3d(lq, lp, 0, 0, out, False)  # noqa: E731
        peer = lambda: peers.dry_run_3d(q, p, steps)  # noqa: E731
        diff = np.max(np.abs(lib()[0].q - peer())) / np.max(np.abs(q))
        lib_s, peer_s, ratio = compare(lib, peer, pairs)
        # The run copies the field in and out once; take that away from the per-step time.
        base_s = statistics.median(sample(base, 3) for _ in range(pairs))
    step_s = (lib_s - base_s) / steps
    return dict(lib_s=lib_s, peer_s=peer_s, ratio=ratio, step_s=step_s, diff=float(diff),
                threads=int(os.environ.get("OMP_NUM_THREADS", "0")), bandwidth=copy_bandwidth())


def bench_dry_step(sizes, pairs):
    # The pool's threads spin while they wait by default; on a machine shared with other work
    # a passive wait can matter more than the second thread, so both are shown.
    configs = [(1, None), (2, None), (2, "passive")]
    for n in sizes:
        steps = 10
        for threads, wait in configs:
            code = (f"import json, sys; sys.path.insert(0, {str(HERE)!r}); import bench_grid3d as b; "
                    f"print(json.dumps(b.dry_step_case({n}, {steps}, {pairs})))")
            env = dict(os.environ, OMP_NUM_THREADS=str(threads))
            env.pop("OMP_WAIT_POLICY", None)
            if wait:
                env["OMP_WAIT_POLICY"] = wait
            out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                                 text=True, check=True)
            r = json.loads(out.stdout.strip().splitlines()[-1])
            vertices = n ** 3
            rate = vertices / r["step_s"]
            share = 80 * vertices / r["step_s"] / r["bandwidth"]
            label = f"dry step {n}^3, {steps} steps, {threads} thread(s)" + (f", {wait} wait" if wait else "")
            report(label, r["lib_s"], r["peer_s"], r["ratio"],
                   f"{rate:.3e} vertex updates/s, {share:.0%} of copy bandwidth "
                   f"({r['bandwidth'] / 1e9:.1f} GB/s), max rel diff {r['diff']:.1e}")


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
    parser.add_argument("--sizes", default="64,128")
    args = parser.parse_args()
    print(f"kestrane from {K.__file__}; {args.pairs} interleaved pairs per case; "
          f"{os.cpu_count()} CPUs")
    bench_dry_step([int(s) for s in args.sizes.split(",")], args.pairs)
    bench_tracking()
    bench_snapshot_write()


if __name__ == "__main__":
    main()
