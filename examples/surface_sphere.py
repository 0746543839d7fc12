"""Active nematic on a sphere and a torus
=========================================

A nematic on a closed surface must carry defects: their charges add up to the Euler
characteristic, 2 on a sphere. At rest the four +1/2 defects of a sphere sit at the corners
of a regular tetrahedron (every pairwise central angle arccos(-1/3) = 109.47 degrees); with
activity above a threshold they set off, swinging between the tetrahedral and a planar
arrangement, faster as the activity rises.

The sphere (radius 1, coherence length 0.1) is relaxed without flow from a random field to
its rest state, and the tetrahedral angles are printed. Each active run starts from that
state; the shape of the four defects is followed through the volume of their tetrahedron
over that of the regular one (1: tetrahedral, 0: planar). Its swing and its frequency (from
the zero crossings of its deviation from the mean, over the second half of the run) are
printed for each activity R / l_a, and drawn with the defect paths on the sphere of the
oscillating run nearest R / l_a = 3. A torus (R = 1, r = 0.4) shows the same model on a surface of zero Euler
characteristic, where the defects come in pairs of opposite sign (R / l_a = 20).

Usage::

    python3 examples/surface_sphere.py [--steps N] [--ratios 2,3,4,...] [--subdivisions S]
                                       [output directory]

The full sweep takes a few minutes.
"""

from __future__ import annotations

import argparse
import itertools
import math
import time
from pathlib import Path

import numpy as np

import kestrane_surfaces as ks

XI = 0.1


def tetrahedral_shape(points: np.ndarray) -> float:
    """The volume of the defects' tetrahedron over the regular one's (on the unit sphere)."""
    if len(points) != 4:
        return float("nan")
    p = points / np.linalg.norm(points, axis=1)[:, None]
    volume = abs(np.linalg.det(p[1:] - p[0])) / 6.0
    return float(volume / (8.0 / (9.0 * math.sqrt(3.0))))


def central_angles(points: np.ndarray) -> list[float]:
    p = points / np.linalg.norm(points, axis=1)[:, None]
    return [math.degrees(math.acos(float(np.clip(p[i] @ p[j], -1.0, 1.0))))
            for i, j in itertools.combinations(range(len(p)), 2)]


def plus_defects(run: ks.SurfaceRun) -> np.ndarray:
    d = run.defects(merge=2.5 * XI)
    return d[d[:, 3] > 0, :3]


def relaxed_sphere(subdivisions: int, relax: int) -> tuple[ks.SurfaceMesh, np.ndarray]:
    mesh = ks.SurfaceMesh.icosphere(1.0, subdivisions)
    run = ks.SurfaceRun(mesh, math.inf, XI, seed=1, dt=4e-5)
    run.relax(relax, tol=1e-9)
    return mesh, run.q_local


def active_run(mesh: ks.SurfaceMesh, q0: np.ndarray, ratio: float, steps: int, every: int):
    run = ks.SurfaceRun(mesh, 1.0 / ratio, XI, dt=2e-5)
    run.set_q(q0)
    times, shapes, paths = [], [], []
    for _ in range(steps // every):
        run.step(every)
        plus = plus_defects(run)
        times.append(run.time)
        shapes.append(tetrahedral_shape(plus))
        paths.append(plus)
    return np.array(times), np.array(shapes), paths, run


def frequency(times: np.ndarray, shapes: np.ndarray) -> tuple[float, float]:
    """(swing, frequency) of the shape over the second half of the run."""
    half = len(times) // 2
    t, s = times[half:], shapes[half:]
    ok = np.isfinite(s)
    t, s = t[ok], s[ok]
    if len(s) < 4:
        return float("nan"), float("nan")
    swing = float(np.max(s) - np.min(s))
    d = s - np.mean(s)
    crossings = np.nonzero(np.diff(np.sign(d)) != 0)[0]
    if swing < 0.1 or len(crossings) < 3:
        return swing, 0.0
    period = 2.0 * float(np.mean(np.diff(t[crossings])))
    return swing, 1.0 / period


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--steps", type=int, default=4000)
    ap.add_argument("--every", type=int, default=5)
    ap.add_argument("--ratios", default="1,1.5,2,2.5,3,4,6,8")
    ap.add_argument("--subdivisions", type=int, default=4)
    ap.add_argument("--relax", type=int, default=3000)
    ap.add_argument("out", nargs="?", default="out")
    args = ap.parse_args()
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)

    start = time.monotonic()
    mesh, q0 = relaxed_sphere(args.subdivisions, args.relax)
    rest = ks.SurfaceRun(mesh, math.inf, XI)
    rest.set_q(q0)
    plus = plus_defects(rest)
    angles = central_angles(plus)
    print(f"rest state: {len(plus)} +1/2 defects, central angles "
          + ", ".join(f"{a:.1f}" for a in angles) + f" degrees (regular: 109.47); {mesh.n_vertices} vertices")

    results = []
    shown = None
    threshold = None
    for ratio in [float(r) for r in args.ratios.split(",")]:
        times, shapes, paths, run = active_run(mesh, q0, ratio, args.steps, args.every)
        swing, f = frequency(times, shapes)
        results.append((ratio, swing, f))
        print(f"R / l_a = {ratio:4.1f}: shape swing {swing:.2f}, frequency {f:.2f} (charge {run.stats()['charge']:.0f})")
        if f > 0.0:
            # The paths drawn are those of the oscillating run nearest R / l_a = 3.
            if shown is None or abs(ratio - 3.0) < abs(shown[0] - 3.0):
                shown = (ratio, times, shapes, paths)
            if threshold is None:
                threshold = ratio
    print(f"oscillating from R / l_a = {threshold} on (the first ratio tried with a swing past 0.1 "
          "and three or more crossings)")

    torus = ks.SurfaceMesh.torus(1.0, 0.4, 96, 32)
    trun = ks.SurfaceRun(torus, 0.05, XI, dt=2e-5, seed=2)
    trun.step(args.steps // 2)
    print(f"torus: {torus.n_vertices} vertices, charge {trun.stats()['charge']:.0f}, "
          f"{trun.stats()['n_plus']} +1/2 and {trun.stats()['n_minus']} -1/2 defects; "
          f"{time.monotonic() - start:.0f} s in all")

    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib is not installed: no pictures")
        return
    fig = plt.figure(figsize=(13, 4.2))
    ax = fig.add_subplot(1, 3, 1)
    r = np.array(results)
    ax.plot(r[:, 0], r[:, 2], "o-")
    ax.set_xlabel("R / l_a")
    ax.set_ylabel("oscillation frequency")
    ax.set_title("four +1/2 defects on a sphere")
    ax2 = fig.add_subplot(1, 3, 2, projection="3d")
    u, v = np.mgrid[0:2 * np.pi:40j, 0:np.pi:20j]
    ax2.plot_wireframe(np.cos(u) * np.sin(v), np.sin(u) * np.sin(v), np.cos(v), color="0.85", linewidth=0.4)
    if shown is not None:
        ratio, times, shapes, paths = shown
        pts = np.concatenate([p for p in paths if len(p)])
        ax2.scatter(pts[:, 0], pts[:, 1], pts[:, 2], s=2, c="C3")
        ax2.set_title(f"defect paths, R / l_a = {ratio:g}")
        ax3 = fig.add_subplot(1, 3, 3)
        ax3.plot(times, shapes)
        ax3.set_xlabel("time")
        ax3.set_ylabel("tetrahedral shape (1) to planar (0)")
    fig.tight_layout()
    fig.savefig(out / "surface_sphere.png", dpi=110)

    fig = plt.figure(figsize=(6, 4))
    ax = fig.add_subplot(projection="3d")
    x, s = torus.vertices, trun.order
    points = ax.scatter(x[:, 0], x[:, 1], x[:, 2], c=s, s=1, cmap="viridis")
    # Equal scales on the three axes, so the torus keeps its shape.
    ax.set_box_aspect(tuple(np.ptp(x, axis=0)))
    ax.set_zticks([round(float(x[:, 2].min()), 2), 0.0, round(float(x[:, 2].max()), 2)])
    fig.colorbar(points, ax=ax, shrink=0.6, label="scalar order S")
    d = trun.defects()
    for sign, colour in ((0.5, "C3"), (-0.5, "C0")):
        p = d[d[:, 3] == sign]
        ax.scatter(p[:, 0], p[:, 1], p[:, 2], c=colour, s=30)
    ax.set_title("active nematic on a torus: S, +1/2 (red), -1/2 (blue)")
    fig.savefig(out / "surface_torus.png", dpi=110)


if __name__ == "__main__":
    main()
