"""Inputs and arithmetic of the distributed-memory estimate in docs/scaling.md.

Measures, on this machine, the cost per vertex of the 3D dry step and of the 3D coupled
(BECH) step, then estimates step time and parallel efficiency of a distributed run for the
grids and node counts of the plan, under the stated network model.

Usage: python3 bench/scaling_model.py [--grid 48] [--steps 20] [--bandwidth 12.5e9]
                                      [--latency 2e-6] [--cores-per-node 64]
"""

from __future__ import annotations

import argparse
import math
import os
import tempfile
import time

import kestrane

BYTES = 8  # float64
Q_COMPONENTS = 5


def per_vertex_seconds(grid: int, steps: int) -> tuple[float, float]:
    """Median wall time per vertex and step of the dry and the coupled 3D step."""
    p = kestrane.ActiveNematicParams3D.default_test()
    p.nx = p.ny = p.nz = grid
    q = kestrane.QField3D.random_perturbation(grid, grid, grid, p.dx, 0.01, 7)
    phi = kestrane.ScalarField3D.uniform(grid, grid, grid, p.dx, 0.0)
    n = grid**3
    with tempfile.TemporaryDirectory() as out:
        dry, bech = [], []
        for _ in range(3):
            t0 = time.perf_counter()
            kestrane.run_dry_active_nematic_3d(q, p, steps, 0, out, False)
            dry.append((time.perf_counter() - t0) / (steps * n))
            t0 = time.perf_counter()
            kestrane.run_bech_3d(q, phi, p, steps, 0, out, False)
            bech.append((time.perf_counter() - t0) / (steps * n))
    return sorted(dry)[1], sorted(bech)[1]


def halo_bytes(n: int, nodes: int, layout: str) -> float:
    """Bytes one node sends per step for a one-vertex halo of the five tensor components."""
    if layout == "slab":
        faces = 2 * n * n
    else:  # pencil: a sqrt(P) x sqrt(P) grid of nodes, each holding n x (n/a) x (n/b)
        a = int(math.isqrt(nodes))
        b = nodes // a
        faces = 2 * n * (n / a) + 2 * n * (n / b)
    return faces * Q_COMPONENTS * BYTES


def alltoall_bytes(n: int, nodes: int) -> float:
    """Bytes one node sends in one pencil transpose of a complex grid (all but its own share)."""
    return (n**3 / nodes) * 16 * (1 - 1 / nodes)


def estimate(n: int, nodes: int, t_vertex: float, cores_per_node: int, cores_here: int,
             bandwidth: float, latency: float, transposes: int, messages: int) -> tuple[float, float]:
    """Step time and parallel efficiency: compute (this machine's rate scaled by cores)
    plus communication that does not overlap with it."""
    speed_up_per_node = cores_per_node / cores_here
    compute = n**3 / nodes * t_vertex / speed_up_per_node
    halo = halo_bytes(n, nodes, "pencil") / bandwidth + 4 * latency
    fft = transposes * (alltoall_bytes(n, nodes) / bandwidth + messages(nodes) * latency)
    step = compute + halo + fft
    return step, compute / step


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--grid", type=int, default=48)
    parser.add_argument("--steps", type=int, default=20)
    parser.add_argument("--bandwidth", type=float, default=12.5e9, help="bytes/s per node")
    parser.add_argument("--latency", type=float, default=2e-6, help="seconds per message")
    parser.add_argument("--cores-per-node", type=int, default=64)
    args = parser.parse_args()

    cores_here = os.cpu_count() or 1
    dry, bech = per_vertex_seconds(args.grid, args.steps)
    print(f"measured on {cores_here} cores, {args.grid}^3, {args.steps} steps:")
    print(f"  dry step     {dry * 1e9:8.2f} ns per vertex")
    print(f"  coupled step {bech * 1e9:8.2f} ns per vertex")
    print(f"network: {args.bandwidth / 1e9:.1f} GB/s and {args.latency * 1e6:.1f} us per message "
          f"per node; {args.cores_per_node} cores per node")
    print()
    print("| grid | nodes | halo slab MB | halo pencil MB | transpose MB | dry step s | dry eff. "
          "| coupled step s | coupled eff. |")
    print("|---|---|---|---|---|---|---|---|---|")
    # A pencil transpose exchanges with the sqrt(P) nodes of one row or column of the node grid.
    row = lambda nodes: int(math.isqrt(nodes))  # noqa: E731
    for n in (512, 1024):
        for nodes in (64, 512):
            slab = halo_bytes(n, nodes, "slab") / 1e6 if n >= nodes else float("nan")
            pencil = halo_bytes(n, nodes, "pencil") / 1e6
            transpose = alltoall_bytes(n, nodes) / 1e6
            t_dry, e_dry = estimate(n, nodes, dry, args.cores_per_node, cores_here,
                                    args.bandwidth, args.latency, 0, row)
            # Six complex 3D transforms per coupled step as built (real fields travel in
            # pairs as real and imaginary parts), two pencil transposes each.
            t_bech, e_bech = estimate(n, nodes, bech, args.cores_per_node, cores_here,
                                      args.bandwidth, args.latency, 12, row)
            print(f"| {n}^3 | {nodes} | {slab:.1f} | {pencil:.1f} | {transpose:.1f} "
                  f"| {t_dry:.4f} | {e_dry:.2f} | {t_bech:.4f} | {e_bech:.2f} |")


if __name__ == "__main__":
    main()
