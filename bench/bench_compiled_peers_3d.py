"""The 3D dry step against compiled peers a user might write instead: numba (serial and
parallel) and JAX, side by side in one run, on one thread unless the line says otherwise.

Each peer is the same explicit step (dQ/dt = Gamma_r H with the Laplacian, Landau and no
field terms, the parameters of ActiveNematicParams3D.default_test() with activity), its
compile time excluded from the timing and reported; each line gives the CPU-time speed-up
(peer's time over the library's, medians of interleaved pairs) and the largest difference
from the library's field relative to the field's size. A peer whose package is not installed
is reported as not measured. A last line per size gives the library's and each peer's
nanoseconds per vertex and step beside this machine's floor: the 80 bytes a vertex the step
must read and write, at the copy bandwidth of numpy.copyto (by CPU time).

Run: python3 bench/bench_compiled_peers_3d.py [--sizes 48,128] [--steps 10] [--pairs 5]
"""

import os

# One thread for every party unless a line says otherwise; set before the packages load.
os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("XLA_FLAGS", "--xla_cpu_multi_thread_eigen=false intra_op_parallelism_threads=1")

import argparse  # noqa: E402
import sys  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402
from pathlib import Path  # noqa: E402

import numpy as np  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_grid3d import copy_bandwidth  # noqa: E402
from bench_kestrane import compare_cpu, machine_load  # noqa: E402

import kestrane as K  # noqa: E402


def params(n):
    p = K.ActiveNematicParams3D.default_test()
    p.nx = p.ny = p.nz = n
    return p


def scalars(p):
    """The constants of the fused step: Q' = (1 + g(-a_eff - 2c trQ2) - 6kk) Q + kk sum(nb)."""
    g = p.gamma_r * p.dt
    return g, p.k_r * p.gamma_r * p.dt / p.dx**2, p.a_eff(), p.c_landau


def numba_peers():
    import numba

    def step(q, out, g, kk, a_eff, c):
        n0, n1, n2 = q.shape[0], q.shape[1], q.shape[2]
        for i in numba.prange(n0):
            ip, im = (i + 1) % n0, (i - 1) % n0
            for j in range(n1):
                jp, jm = (j + 1) % n1, (j - 1) % n1
                for k in range(n2):
                    kp, km = (k + 1) % n2, (k - 1) % n2
                    q11, q12, q13, q22, q23 = q[i, j, k, 0], q[i, j, k, 1], q[i, j, k, 2], q[i, j, k, 3], q[i, j, k, 4]
                    q33 = -(q11 + q22)
                    tr = q11 * q11 + q22 * q22 + q33 * q33 + 2.0 * (q12 * q12 + q13 * q13 + q23 * q23)
                    f = 1.0 + g * (-a_eff - 2.0 * c * tr) - 6.0 * kk
                    for m in range(5):
                        nb = (q[ip, j, k, m] + q[im, j, k, m] + q[i, jp, k, m] + q[i, jm, k, m]
                              + q[i, j, kp, m] + q[i, j, km, m])
                        out[i, j, k, m] = f * q[i, j, k, m] + kk * nb

    serial = numba.njit(step, cache=False)
    parallel = numba.njit(step, parallel=True, cache=False)

    def runner(kernel):
        def run(q, steps, consts):
            a, b = q.copy(), np.empty_like(q)
            for _ in range(steps):
                kernel(a, b, *consts)
                a, b = b, a
            return a
        return run

    return runner(serial), runner(parallel), numba.config.NUMBA_NUM_THREADS


def jax_peer():
    import jax

    jax.config.update("jax_enable_x64", True)
    jnp = jax.numpy

    def one(q, consts):
        g, kk, a_eff, c = consts
        q11, q12, q13, q22, q23 = (q[..., m] for m in range(5))
        q33 = -(q11 + q22)
        tr = q11 * q11 + q22 * q22 + q33 * q33 + 2.0 * (q12 * q12 + q13 * q13 + q23 * q23)
        nb = sum(jnp.roll(q, s, axis) for axis in range(3) for s in (1, -1))
        return (1.0 + g * (-a_eff - 2.0 * c * tr) - 6.0 * kk)[..., None] * q + kk * nb

    @jax.jit
    def many(q, consts, steps):
        return jax.lax.fori_loop(0, steps, lambda _, x: one(x, consts), q)

    def run(q, steps, consts):
        return np.asarray(many(jnp.asarray(q), consts, steps).block_until_ready())

    return run


def peers():
    """(name, run or None, why not measured)."""
    out = []
    try:
        serial, parallel, threads = numba_peers()
        out += [("numba", serial, ""),
                (f"numba parallel ({threads} threads; library on 1)", parallel, "")]
    except ImportError:
        out += [("numba", None, "numba not installed"), ("numba parallel", None, "numba not installed")]
    try:
        out.append(("JAX (jit, fori_loop)", jax_peer(), ""))
    except ImportError:
        out.append(("JAX", None, "jax not installed"))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="48,128")
    ap.add_argument("--steps", type=int, default=10)
    ap.add_argument("--pairs", type=int, default=5)
    args = ap.parse_args()
    print(machine_load())
    available = peers()
    bandwidth = copy_bandwidth()[1]
    for n in (int(s) for s in args.sizes.split(",")):
        p = params(n)
        consts = scalars(p)
        rng = np.random.default_rng(7)
        q = 0.05 * rng.standard_normal((n, n, n, 5))
        lq = K.QField3D.from_numpy(q.reshape(-1, 5).copy(), n, n, n, p.dx)
        per_vertex_step = {}
        with tempfile.TemporaryDirectory() as work:
            lib = lambda: K.run_dry_active_nematic_3d(lq, p, args.steps, 0, work, False)[0]  # noqa: E731
            reference = lib().q.reshape(n, n, n, 5)
            for name, run, why in available:
                case = f"3D dry step {n}^3 x {args.steps}, {name}"
                if run is None:
                    print(f"{case:<62} not measured: {why}")
                    continue
                t0 = time.perf_counter()
                got = run(q, args.steps, consts)  # the first call compiles
                compile_s = time.perf_counter() - t0
                diff = np.max(np.abs(got - reference)) / np.max(np.abs(reference))
                r = compare_cpu(lib, lambda: run(q, args.steps, consts), args.pairs)
                per_vertex_step["library"] = r["lib_cpu"] / (args.steps * n**3) * 1e9
                per_vertex_step[name.split(" (")[0]] = r["peer_cpu"] / (args.steps * n**3) * 1e9
                print(f"{case:<62} CPU lib {r['lib_cpu']:9.3e} s peer {r['peer_cpu']:9.3e} s "
                      f"speed-up {r['ratio_cpu']:6.2f} | wall speed-up {r['ratio_wall']:6.2f}  "
                      f"agreement {diff:.1e}, first call (compile) {compile_s:.2f} s")
        floor = 80.0 / bandwidth * 1e9
        print(f"ns per vertex-step {n}^3: " + ", ".join(f"{k} {v:.2f}" for k, v in per_vertex_step.items())
              + f"; floor {floor:.2f} (80 bytes at {bandwidth / 1e9:.1f} GB/s)")


if __name__ == "__main__":
    main()
