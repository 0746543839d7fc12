"""Circulation in a disc
=====================

The states of an active nematic in a disc as the activity rises: two +1/2 defects at rest, a
lopsided pair, then a circulating pair with coherent azimuthal flow.

A disc of radius R = 16 (coherence length 1, elements of size 1) with tangential anchoring is
relaxed without flow to its rest state, two +1/2 defects at about two thirds of the radius.
Each run starts from that state at one activity R / l_a and runs for a fixed time. The upper
panels show, against R / l_a, the circulation (the mean azimuthal velocity over the mean
speed, averaged over the second half of the run: 0 for flow without a sense of rotation, 1
for a solid-body rotation) and the angle between the two +1/2 defects (pi when they sit
opposite each other); for the no-slip wall, the free-slip wall, and the no-slip wall with the
passive stress switched off (``full_stress=False``). The lower panels show the director (grey)
and the flow (arrows, scaled per panel) of three no-slip runs at their end, with the +1/2
(red circles) and -1/2 (cyan triangles) defects.

Usage::

    python3 examples/confined_disc_onset.py [--time T] [--ratios 4,8,12,...] [--relax N]
                                            [output.png]

The full sweep takes a few minutes.
"""

from __future__ import annotations

import argparse
import time
from pathlib import Path
from typing import Any

import numpy as np

import kestrane

RADIUS = 16.0
CASES: dict[str, dict[str, Any]] = {  # label: ConfinedRun keywords
    "no slip": dict(wall="noslip"),
    "free slip": dict(wall="freeslip"),
    "no slip, active stress only": dict(wall="noslip", full_stress=False),
}
SNAPSHOTS = (8.0, 14.0, 24.0)  # no-slip runs drawn below: at rest, lopsided, circulating


class Disc:
    """The disc's mesh and the weights and measures of its runs."""

    def __init__(self) -> None:
        wall = kestrane.PlaneCurve.epitrochoid(1.0, 1.0, RADIUS)  # q = 1, d = 1: a circle
        self.mesh = kestrane.confined_mesh(wall, h_bulk=1.0, h_min=0.5)
        v, t = self.mesh.vertices, self.mesh.triangles
        e1, e2 = v[t[:, 1]] - v[t[:, 0]], v[t[:, 2]] - v[t[:, 0]]
        self.weight = np.zeros(len(v))
        np.add.at(self.weight, t.ravel(), np.repeat(np.abs(e1[:, 0] * e2[:, 1] - e1[:, 1] * e2[:, 0]) / 6, 3))
        self.radius = np.hypot(v[:, 0], v[:, 1])

    def circulation(self, run: kestrane.ConfinedRun) -> float:
        v, u = self.mesh.vertices, run.velocity
        azimuthal = (v[:, 0] * u[:, 1] - v[:, 1] * u[:, 0]) / np.maximum(self.radius, 1e-12)
        speed = np.hypot(u[:, 0], u[:, 1])
        return float((self.weight * azimuthal).sum() / max((self.weight * speed).sum(), 1e-300))

    @staticmethod
    def separation(run: kestrane.ConfinedRun) -> float:
        """The angle at the centre between the two +1/2 defects (NaN unless there are two)."""
        angles = [np.arctan2(y, x) for x, y, charge in run.defects() if charge > 0]
        if len(angles) != 2:
            return float("nan")
        return float(abs((angles[0] - angles[1] + np.pi) % (2 * np.pi) - np.pi))


def sweep(disc: Disc, ratios: list[float], duration: float, dt: float, relax: int) -> tuple[dict, dict]:
    rest = kestrane.ConfinedRun(disc.mesh, RADIUS, 1.0, 8, wall="freeslip", wall_h=0.0, dt=dt)
    rest.relax(relax, 1e-8)
    print("rest state:", [(round(float(np.hypot(x, y)) / RADIUS, 3), c) for x, y, c in rest.defects()])
    results: dict = {label: [] for label in CASES}
    snapshots: dict = {}
    records = 20
    for label, keywords in CASES.items():
        for ratio in ratios:
            run = kestrane.ConfinedRun(disc.mesh, RADIUS / ratio, 1.0, 8, wall_h=0.0, dt=dt, **keywords)
            run.set_q(rest.q)
            start = time.perf_counter()
            circulation, separation = [], []
            for _ in range(records):
                run.step(max(1, int(round(duration / dt / records))))
                circulation.append(abs(disc.circulation(run)))
                separation.append(disc.separation(run))
            late = slice(records // 2, None)
            apart = [a for a in separation[late] if not np.isnan(a)]
            results[label].append((ratio, float(np.mean(circulation[late])), float(np.mean(apart)) if apart else np.nan))
            print(f"{label:28s} R/l_a = {ratio:5.1f}: circulation {results[label][-1][1]:.2f}, "
                  f"defects {results[label][-1][2]:.2f} rad apart, peak speed {np.hypot(*run.velocity.T).max():.1f} "
                  f"[{time.perf_counter() - start:.0f} s]", flush=True)
            if label == "no slip" and ratio in SNAPSHOTS:
                snapshots[ratio] = (run.director_angle, run.velocity, run.defects())
    return results, snapshots


def draw(disc: Disc, results: dict, snapshots: dict, path: Path) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig = plt.figure(figsize=(10, 7.5))
    grid = fig.add_gridspec(2, 3, height_ratios=[1.0, 1.1])
    top = [fig.add_subplot(grid[0, :2]), fig.add_subplot(grid[0, 2])]
    styles = {"no slip": "o-", "free slip": "s--", "no slip, active stress only": "^:"}
    for label, rows in results.items():
        r = np.array(rows)
        top[0].plot(r[:, 0], r[:, 1], styles[label], label=label)
        top[1].plot(r[:, 0], r[:, 2], styles[label], label=label)
    top[0].set(xlabel="R / l_a", ylabel="circulation  <u_phi> / <|u|>", ylim=(-0.02, 1.0))
    top[0].legend(loc="upper left", fontsize=8)
    top[1].set(xlabel="R / l_a", ylabel="angle between the +1/2 defects", ylim=(0, 3.3))
    top[1].axhline(np.pi, color="0.7", lw=0.8)

    v = disc.mesh.vertices
    shown = np.random.default_rng(0).choice(len(v), size=min(len(v), 500), replace=False)
    arrows = shown[:250]
    for k, ratio in enumerate(sorted(snapshots)):
        angle, u, defects = snapshots[ratio]
        ax = fig.add_subplot(grid[1, k])
        d = 0.45 * np.stack([np.cos(angle[shown]), np.sin(angle[shown])], 1)
        p = v[shown]
        ax.plot(np.stack([p[:, 0] - d[:, 0], p[:, 0] + d[:, 0]]), np.stack([p[:, 1] - d[:, 1], p[:, 1] + d[:, 1]]),
                color="0.35", lw=0.7)
        ax.quiver(v[arrows, 0], v[arrows, 1], u[arrows, 0], u[arrows, 1], color="tab:blue", width=0.005)
        for x, y, charge in defects:
            ax.plot(x, y, "o" if charge > 0 else "^", mfc="none", mec="red" if charge > 0 else "tab:cyan", ms=9, mew=1.8)
        ax.add_patch(plt.Circle((0, 0), RADIUS, fill=False, color="k", lw=1))
        ax.set_title(f"no slip, R / l_a = {ratio:g} (peak speed {np.hypot(*u.T).max():.0f})", fontsize=9)
        ax.set_aspect("equal")
        ax.set_axis_off()
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    print(path.name)


def main() -> None:
    ap = argparse.ArgumentParser(description="The states of an active nematic in a disc as the activity rises.")
    ap.add_argument("--time", type=float, default=8.0, help="duration of each active run")
    ap.add_argument("--dt", type=float, default=1e-3)
    ap.add_argument("--relax", type=int, default=6000, help="most passive steps to the rest state")
    ap.add_argument("--ratios", default="4,8,10,12,14,16,20,24", help="values of R / l_a")
    ap.add_argument("output", nargs="?", default="out/confined_disc_onset.png")
    args = ap.parse_args()
    ratios = [float(x) for x in args.ratios.split(",")]
    out = Path(args.output)
    out.parent.mkdir(parents=True, exist_ok=True)
    disc = Disc()
    print(disc.mesh)
    results, snapshots = sweep(disc, ratios, args.time, args.dt, args.relax)
    draw(disc, results, snapshots, out)


if __name__ == "__main__":
    main()
