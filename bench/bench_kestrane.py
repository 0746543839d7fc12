"""Library operations against the NumPy peers, side by side in one run.

Each line: case, library median, peer median, speed-up (median over interleaved pairs of
peer time / library time) and a note; the hydrodynamic runs by CPU time and by wall time.
Run: python3 bench/bench_kestrane.py [--pairs N] [--flow | --hydro] (--flow: only the
hydrodynamic run, the transfer map and the coupled run; --hydro: only the hydrodynamic run).
The references are the NumPy/SciPy ones in bench/reference.
"""

import argparse
import gc
import math
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

import numpy as np

import kestrane as K

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import reference as peers  # noqa: E402  (the NumPy/SciPy references)
import peers_braid  # noqa: E402

MIN_SAMPLE_S = 0.2


def sample(fn, inner):
    gc.collect()
    gc.disable()
    try:
        t0 = time.perf_counter()
        for _ in range(inner):
            fn()
        return (time.perf_counter() - t0) / inner
    finally:
        gc.enable()


def compare(lib, peer, pairs):
    """Medians of library and peer time and of their per-pair ratio, A B A B interleaved."""
    t0 = time.perf_counter()
    lib()
    peer()
    first = time.perf_counter() - t0
    inner = max(1, math.ceil(MIN_SAMPLE_S / max(first / 2, 1e-9)))
    lib_t, peer_t, ratios = [], [], []
    for _ in range(pairs):
        a = sample(lib, inner)
        b = sample(peer, inner)
        lib_t.append(a)
        peer_t.append(b)
        ratios.append(b / a)
    return statistics.median(lib_t), statistics.median(peer_t), statistics.median(ratios)


def report(case, lib_s, peer_s, ratio, note=""):
    print(f"{case:<44} lib {lib_s:10.3e} s  peer {peer_s:10.3e} s  speed-up {ratio:8.2f}  {note}")


def sample_both(fn, inner):
    """Seconds per call of fn, by the wall clock and by this process's CPU time."""
    gc.collect()
    gc.disable()
    try:
        w0, c0 = time.perf_counter(), time.process_time()
        for _ in range(inner):
            fn()
        return (time.perf_counter() - w0) / inner, (time.process_time() - c0) / inner
    finally:
        gc.enable()


def compare_cpu(lib, peer, pairs):
    """compare() by both clocks: medians of wall and CPU seconds and of their per-pair ratios.

    On a machine shared with other work the wall clock counts the time other processes hold
    the cores; the CPU time counts only this process's, so its ratio is the steadier figure.
    """
    t0 = time.perf_counter()
    lib()
    peer()
    first = time.perf_counter() - t0
    inner = max(1, math.ceil(MIN_SAMPLE_S / max(first / 2, 1e-9)))
    rows = []
    for _ in range(pairs):
        a = sample_both(lib, inner)
        b = sample_both(peer, inner)
        rows.append((a[0], b[0], b[0] / a[0], a[1], b[1], b[1] / max(a[1], 1e-12)))
    med = [statistics.median(r[k] for r in rows) for k in range(6)]
    return dict(lib_wall=med[0], peer_wall=med[1], ratio_wall=med[2], lib_cpu=med[3],
                peer_cpu=med[4], ratio_cpu=med[5])


def report_cpu(case, r, note=""):
    print(f"{case:<40} CPU lib {r['lib_cpu']:9.3e} s peer {r['peer_cpu']:9.3e} s speed-up "
          f"{r['ratio_cpu']:6.2f} | wall lib {r['lib_wall']:9.3e} s peer {r['peer_wall']:9.3e} s "
          f"speed-up {r['ratio_wall']:6.2f}  {note}")


def machine_load():
    """The load averages over 1, 5 and 15 minutes and the CPU count, as one line."""
    one, five, fifteen = os.getloadavg()
    return f"load average {one:.2f}, {five:.2f}, {fifteen:.2f} on {os.cpu_count()} CPUs"


def bench_order_param(pairs):
    q = K.QField2D.random_perturbation(512, 512, 1.0, 0.5, 1)
    a = q.to_numpy()
    lib, peer = q.order_param, lambda: 2 * np.hypot(a[:, 0], a[:, 1])
    assert np.allclose(lib(), peer(), rtol=1e-15, atol=0)
    report("order_param 512x512", *compare(lib, peer, pairs), "peer: 2*np.hypot on the export")


class PyField:
    def __init__(self):
        self._nx = 64

    @property
    def nx(self):
        return self._nx

    def __len__(self):
        return self._nx * self._nx


def bench_trivial_calls(pairs):
    q, py = K.QField2D.zeros(64, 64, 1.0), PyField()
    report("property read f.nx", *compare(lambda: q.nx, lambda: py.nx, pairs),
           "peer: pure-Python @property (includes one lambda call each)")
    report("len(f)", *compare(lambda: len(q), lambda: len(py), pairs), "peer: pure-Python __len__")


def bench_dry_run(pairs, n=256, steps=200):
    p = peers.params_2d(nx=n, ny=n)
    lp = K.ActiveNematicParams(**p)
    rng = np.random.default_rng(7)
    q = 0.05 * rng.standard_normal((n, n, 2))
    lq = K.QField2D.from_numpy(q.reshape(-1, 2).copy(), n, n, 1.0)
    out = K.run_dry_active_nematic(lq, lp, steps, 0)[0].to_numpy().reshape(n, n, 2)
    ref = peers.dry_run_2d(q, p, steps)
    diff = np.max(np.abs(out - ref)) / np.max(np.abs(ref))
    lib_s, peer_s, ratio = compare(lambda: K.run_dry_active_nematic(lq, lp, steps, 0),
                                   lambda: peers.dry_run_2d(q, p, steps), pairs)
    rate = n * n * steps / lib_s
    report(f"run_dry_active_nematic {n}x{n}, {steps} steps", lib_s, peer_s, ratio,
           f"{rate:.3e} vertex-steps/s, max rel diff {diff:.1e}")


def turbulent_field(n, steps=300):
    p = K.ActiveNematicParams.default_test()
    p.nx, p.ny = n, n
    q0 = K.QField2D.random_perturbation(n, n, 1.0, 0.01, 3)
    return K.run_dry_active_nematic(q0, p, steps, 0)[0]


def bench_scan(n=256):
    q = turbulent_field(n)
    t = statistics.median(sample(lambda: K.scan_defects(q), 5) for _ in range(5))
    found = len(K.scan_defects(q))
    print(f"{'scan_defects ' + str(n) + 'x' + str(n):<44} lib {t:10.3e} s  "
          f"{t / (n - 1) ** 2 * 1e9:.1f} ns per plaquette, {found} defects")


def peak_rss_of(code):
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    return int(out.stdout.split()[-1])


def bench_memory(n=512, steps=100):
    setup = ("import kestrane as K\n"
             f"p = K.ActiveNematicParams.default_test(); p.nx = p.ny = {n}\n"
             f"q = K.QField2D.random_perturbation({n}, {n}, 1.0, 0.01, 1)\n")
    # VmHWM starts afresh at exec (ru_maxrss would carry over this process's peak).
    peak = "print([l for l in open('/proc/self/status') if l.startswith('VmHWM')][0].split()[1])"
    base = peak_rss_of(setup + peak)
    run = peak_rss_of(setup + f"K.run_dry_active_nematic(q, p, {steps}, 0)\n" + peak)
    field_kib = n * n * 16 / 1024
    print(f"{'peak memory of a ' + str(n) + 'x' + str(n) + ' run, ' + str(steps) + ' steps':<44} "
          f"{(run - base) / 1024:.1f} MiB above the interpreter with the field = "
          f"{(run - base) / field_kib:.1f} field copies (goal: within 12)")


def bench_entropy(pairs, n=30, length=10_000):
    rng = np.random.default_rng(11)
    codes = [int(c) for c in rng.integers(1, n, length) * rng.choice([-1, 1], length)]
    lib = lambda: K.braid_topological_entropy(n, codes)  # noqa: E731
    peer = lambda: peers_braid.burau_entropy_dense(n, codes)  # noqa: E731
    note = f"lib {lib():.12g} peer {peer():.12g}"
    report(f"entropy, {length} generators on {n} strands", *compare(lib, peer, pairs), note)


def bench_winding(pairs, n=1024):
    # A smooth random nematic texture: low-pass filtered complex noise as Qxx + i Qxy,
    # with a few hundred defects where its phase winds.
    rng = np.random.default_rng(5)
    k = np.fft.fftfreq(n)
    noise = np.fft.fft2(rng.standard_normal((n, n)) + 1j * rng.standard_normal((n, n)))
    z = np.fft.ifft2(noise * np.exp(-(k[:, None] ** 2 + k[None, :] ** 2) / (2 * 0.01 ** 2)))
    qxx, qxy = z.real.ravel().copy(), z.imag.ravel().copy()
    mask = np.ones(n * n, dtype=bool)
    lists = (qxx.tolist(), qxy.tolist(), mask.tolist())
    arrays = lambda: K.braid_detect_defects_winding(qxx, qxy, n, n, mask)  # noqa: E731
    from_lists = lambda: K.braid_detect_defects_winding(*lists[:2], n, n, lists[2])  # noqa: E731
    assert arrays() == from_lists()
    lib_s, peer_s, ratio = compare(arrays, from_lists, pairs)
    report(f"winding detector {n}x{n}: arrays vs lists", lib_s, peer_s, ratio,
           f"{lib_s / (n - 1) ** 2 * 1e9:.1f} ns per plaquette, {len(arrays())} defects")


def grid_fields(n, seed, amplitude=0.1):
    rng = np.random.default_rng(seed)
    q = amplitude * rng.standard_normal((n, n, 2))
    phi = 0.2 * rng.standard_normal((n, n))
    return q, phi, K.QField2D.from_numpy(q.reshape(-1, 2), n, n, 1.0), \
        K.ScalarField2D.from_numpy(phi.ravel(), n, n, 1.0)


def rel_diff(out, ref):
    return np.max(np.abs(out - ref)) / np.max(np.abs(ref))


def bench_hydro(pairs, sizes=(128, 256), steps=50):
    for n in sizes:
        p = peers.params_2d(nx=n, ny=n)
        lp = K.ActiveNematicParams(**p)
        q, _, lq, _ = grid_fields(n, 13)
        lib = lambda: K.run_active_nematic_hydro(lq, lp, steps, 0)  # noqa: E731
        peer = lambda: peers.hydro_run_2d(q, p, steps)  # noqa: E731
        diff = rel_diff(lib()[0].to_numpy().reshape(n, n, 2), peer())
        report_cpu(f"run_active_nematic_hydro {n}x{n}, {steps} steps", compare_cpu(lib, peer, pairs),
                   f"max rel diff {diff:.1e} (goal: speed-up >= 8)")


def bench_k0(pairs, n=256, xi=5.0):
    p = peers.params_2d(nx=n, ny=n, xi_l=xi)
    lp = K.ActiveNematicParams(**p)
    q, _, lq, _ = grid_fields(n, 17)
    lib = lambda: K.k0_convolution(lq, lp)  # noqa: E731
    out = lib().to_numpy().reshape(n, n, 2)
    direct = lambda: peers.k0_convolution(q, p)  # noqa: E731
    fft = lambda: peers.k0_convolution_fft(q, p)  # noqa: E731
    report(f"k0_convolution {n}x{n}, xi_l={xi:g} vs direct sum", *compare(lib, direct, pairs),
           f"max rel diff {rel_diff(out, direct()):.1e} (goal: speed-up >= 10)")
    report(f"k0_convolution {n}x{n}, xi_l={xi:g} vs FFT peer", *compare(lib, fft, pairs),
           f"max rel diff {rel_diff(out, fft()):.1e} (goal: speed-up >= 1)")


def bench_bech(pairs, n=128, steps=20):
    p = peers.params_2d(nx=n, ny=n)
    lp = K.ActiveNematicParams(**p)
    q, phi, lq, lphi = grid_fields(n, 19)
    lib = lambda: K.run_bech(lq, lphi, lp, steps, 0)  # noqa: E731
    peer = lambda: peers.bech_run_2d(q, phi, p, steps)  # noqa: E731
    got, want = lib(), peer()
    diff = max(rel_diff(got[0].to_numpy().reshape(n, n, 2), want[0]),
               rel_diff(got[1].to_numpy().reshape(n, n), want[1]))
    report(f"run_bech {n}x{n}, {steps} steps", *compare(lib, peer, pairs),
           f"max rel diff {diff:.1e}; peer transfer map by FFT")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--flow", action="store_true",
                        help="only the flow and lipid cases (hydro, k0_convolution, run_bech)")
    parser.add_argument("--hydro", action="store_true", help="only the hydrodynamic runs")
    args = parser.parse_args()
    print(f"kestrane from {K.__file__}; {args.pairs} interleaved pairs per case; {machine_load()}")
    if args.hydro:
        bench_hydro(args.pairs)
        return
    if args.flow:
        bench_hydro(args.pairs)
        bench_k0(args.pairs)
        bench_bech(args.pairs)
        return
    bench_order_param(args.pairs)
    bench_trivial_calls(args.pairs)
    bench_dry_run(args.pairs)
    bench_scan()
    bench_memory()
    bench_entropy(args.pairs)
    bench_winding(args.pairs)
    bench_hydro(args.pairs)
    bench_k0(args.pairs)
    bench_bech(args.pairs)


if __name__ == "__main__":
    main()
