"""The 2D dry RK4 step on one thread against a numba version of the same step.

The numba step below is written for this benchmark: the same arithmetic as the library's step,
operation for operation (so the two agree bit for bit when the compiler contracts no
multiply-add), in the plain form a numba user would write: four sweeps over the whole field,
each computing the rate at every vertex from the stage input. Its compile time is measured
apart (the first call) and left out of the timings.

Both sides are timed by this process's CPU time on one thread (threadpoolctl caps the
library; the numba function is not parallel), median over interleaved pairs. Each line gives
ns per vertex-step for both, their ratio, and the library's figure against the compute floor:
the flops one vertex-step performs (counted from the step's code, below) over this core's peak
(clock times the double-precision lanes of a vector times the vector units that multiply or
add; no multiply-add is ever contracted, so an FMA counts as nothing more).

Run: python3 bench/bench_grid2d_peers.py [--pairs 5] [--sizes 256 1024] [--lanes 8 --units 2]
"""

import argparse
import math
import os
import statistics
import time

import numpy as np
from numba import njit
from threadpoolctl import threadpool_limits

import kestrane as K

# Flops of one vertex-step of the library's kernel, per component and stage: the rate
# k = gamma ((k_r lap - a1 v) - v (|q|^2 c1)) with lap = (((xp + xm) + yp) + ym - 4 v) / dx^2
# is 15 (three adds for the neighbours, 4 v and the subtraction, the scaling, v^2, |q|^2,
# k_r lap, a1 v, their difference, |q|^2 c1, its product with v, the difference, gamma);
# then stage 1 adds 2 (next = Q + c k), stages 2 and 3 add 4 (acc + 2 k and next), stage 4
# adds 3 (Q + c (acc + k)). Two components, four stages: 2 (17 + 19 + 19 + 18) = 146. With
# dx = 1, as here, the scaling is left out (a product with 1 changes nothing): 138. (A
# vertex's two lanes each form |q|^2 and |q|^2 c1, so 8 of these are repeats.)
FLOPS_PER_VERTEX_STEP = 138


@njit(cache=False)
def _rates(y, q, acc, nxt, c, stage, kr, a1, c1, gamma, dd, inv_dd, exact):
    nx, ny = y.shape[0], y.shape[1]
    for i in range(nx):
        ip = i + 1 if i + 1 < nx else 0
        im = i - 1 if i > 0 else nx - 1
        for j in range(ny):
            jp = j + 1 if j + 1 < ny else 0
            jm = j - 1 if j > 0 else ny - 1
            v1 = y[i, j, 0]
            v2 = y[i, j, 1]
            mag2 = v1 * v1 + v2 * v2
            for t in range(2):
                v = y[i, j, t]
                s = ((y[ip, j, t] + y[im, j, t]) + y[i, jp, t]) + y[i, jm, t]
                lap = (s - 4.0 * v) * inv_dd if exact else (s - 4.0 * v) / dd
                k = gamma * ((kr * lap - a1 * v) - v * (mag2 * c1))
                if stage == 0:
                    acc[i, j, t] = k
                    nxt[i, j, t] = q[i, j, t] + c * k
                elif stage == 1:
                    acc[i, j, t] = acc[i, j, t] + 2.0 * k
                    nxt[i, j, t] = q[i, j, t] + c * k
                else:
                    nxt[i, j, t] = q[i, j, t] + c * (acc[i, j, t] + k)


@njit(cache=False)
def numba_dry_steps(q, n_steps, dt, kr, a1, c1, gamma, dd, exact):
    inv_dd = 1.0 / dd
    acc = np.empty_like(q)
    sa = np.empty_like(q)
    sb = np.empty_like(q)
    out = np.empty_like(q)
    for _ in range(n_steps):
        _rates(q, q, acc, sa, 0.5 * dt, 0, kr, a1, c1, gamma, dd, inv_dd, exact)
        _rates(sa, q, acc, sb, 0.5 * dt, 1, kr, a1, c1, gamma, dd, inv_dd, exact)
        _rates(sb, q, acc, sa, dt, 1, kr, a1, c1, gamma, dd, inv_dd, exact)
        _rates(sa, q, acc, out, dt / 6.0, 2, kr, a1, c1, gamma, dd, inv_dd, exact)
        q, out = out, q
    return q


def params(n):
    return dict(nx=n, ny=n, dx=1.0, dt=0.01, k_r=1.0, gamma_r=1.0, zeta_eff=2.0, eta=1.0,
                a_landau=-0.5, c_landau=4.5, lambda_=0.7, k_l=0.5, gamma_l=1.0, xi_l=5.0)


def numba_args(p):
    dd = p["dx"] * p["dx"]
    # 1/dd replaces the division only where it is exact: dd a power of two.
    exact = math.frexp(dd)[0] == 0.5
    return (p["dt"], p["k_r"], 2.0 * (p["zeta_eff"] * -0.5 + p["a_landau"]), 4.0 * p["c_landau"],
            p["gamma_r"], dd, exact)


def cpu_seconds(fn, inner):
    t0 = time.process_time()
    for _ in range(inner):
        fn()
    return (time.process_time() - t0) / inner


def clock_ghz():
    try:
        with open("/proc/cpuinfo") as f:
            mhz = [float(line.split(":")[1]) for line in f if line.startswith("cpu MHz")]
        return max(mhz) / 1000.0
    except (OSError, ValueError):
        return float("nan")


def case(n, steps, pairs, floor_ns):
    p = params(n)
    lp = K.ActiveNematicParams(**p)
    q = 0.05 * np.random.default_rng(7).standard_normal((n, n, 2))
    lq = K.QField2D.from_numpy(q.reshape(-1, 2).copy(), n, n, p["dx"])
    args = numba_args(p)
    lib = lambda: K.run_dry_active_nematic(lq, lp, steps, 0)  # noqa: E731
    peer = lambda: numba_dry_steps(q, steps, *args)  # noqa: E731

    ours = lib()[0].to_numpy().reshape(n, n, 2)
    theirs = peer()
    same = np.array_equal(ours.view(np.uint64), theirs.view(np.uint64))
    diff = float(np.max(np.abs(ours - theirs)))
    lib_t, peer_t, ratios = [], [], []
    for _ in range(pairs):
        a = cpu_seconds(lib, 1)
        b = cpu_seconds(peer, 1)
        lib_t.append(a)
        peer_t.append(b)
        ratios.append(b / a)
    per = n * n * steps * 1e-9
    lib_ns = statistics.median(lib_t) / per
    peer_ns = statistics.median(peer_t) / per
    print(f"dry RK4 {n:>4}^2 x {steps:>3}  kestrane {lib_ns:6.2f} ns/vertex-step  numba "
          f"{peer_ns:6.2f}  ratio {statistics.median(ratios):5.2f}  floor {floor_ns:5.2f} "
          f"(kestrane at {floor_ns / lib_ns:4.0%} of peak)  bit-identical {same} "
          f"(max |diff| {diff:.1e})", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--sizes", type=int, nargs="+", default=[256, 1024])
    parser.add_argument("--lanes", type=int, default=8, help="doubles per vector (8: AVX-512)")
    parser.add_argument("--units", type=int, default=2, help="vector units that multiply or add")
    args = parser.parse_args()

    ghz = clock_ghz()
    peak = ghz * args.lanes * args.units
    floor_ns = FLOPS_PER_VERTEX_STEP / peak
    t0 = time.perf_counter()
    numba_dry_steps(np.zeros((4, 4, 2)), 1, *numba_args(params(4)))
    compile_s = time.perf_counter() - t0
    print(f"load average {os.getloadavg()[0]:.2f} on {os.cpu_count()} CPUs; numba compile "
          f"{compile_s:.2f} s (excluded); {FLOPS_PER_VERTEX_STEP} flops per vertex-step; peak "
          f"{peak:.1f} Gflop/s ({ghz:.2f} GHz x {args.lanes} lanes x {args.units} units)")
    with threadpool_limits(1):
        for n in args.sizes:
            case(n, max(2, 200 * 256 * 256 // (n * n)), args.pairs, floor_ns)


if __name__ == "__main__":
    main()
