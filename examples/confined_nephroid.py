"""A confined run in a nephroid
============================

A confined active nematic in a nephroid: a few hundred steps saved as a PNG series.

Each frame shows the scalar order parameter, the director as short headless segments and the
detected disclinations (+1/2 as red circles, -1/2 as blue triangles). The title carries the
charge the wall anchoring imposes, which the net charge of the detected defects should match
once the noise has coarsened.

Usage: python3 examples/confined_nephroid.py [output-directory] [steps]
A GIF of the series is written as well when Pillow is available.
"""

import sys
from pathlib import Path

import numpy as np

import kestrane

out = Path(sys.argv[1] if len(sys.argv) > 1 else "out/confined_nephroid")
n_steps = int(sys.argv[2]) if len(sys.argv) > 2 else 400
frames = 10
out.mkdir(parents=True, exist_ok=True)

wall = kestrane.PlaneCurve.epitrochoid(q=2.0, d=0.85, r=40.0)
mesh = kestrane.confined_mesh(wall, h_bulk=1.5, h_min=0.4)
charge, _, _ = mesh.imposed_charge()
print(mesh)
run = kestrane.ConfinedRun(mesh, active_length=8.0, coherence_length=1.0, resolution=8, wall="noslip")
print(run, f"diffusive dt limit {run.diffusive_dt_limit:.2e}")
# Settle the initial noise without flow, so that the defects read clearly from the first frame.
print("relaxed:", run.relax(100, tol=1e-6))

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt
from matplotlib.collections import LineCollection
from matplotlib.tri import Triangulation

v = mesh.vertices
tri = Triangulation(v[:, 0], v[:, 1], mesh.triangles)
# The director on a thinned set of vertices, so the segments do not overlap.
rng = np.random.default_rng(0)
shown = rng.choice(len(v), size=min(len(v), 1500), replace=False)
half = 0.45 * mesh.max_edge


def draw(path):
    angle = run.director_angle[shown]
    d = half * np.stack([np.cos(angle), np.sin(angle)], 1)
    p = v[shown]
    fig, ax = plt.subplots(figsize=(6.5, 6))
    ax.tripcolor(tri, run.order_parameter, shading="gouraud", cmap="viridis", vmin=0.0, vmax=1.1)
    ax.add_collection(LineCollection(np.stack([p - d, p + d], 1), colors="white", linewidths=0.6))
    defects = np.array(run.defects()).reshape(-1, 3)
    plus, minus = defects[defects[:, 2] > 0], defects[defects[:, 2] < 0]
    ax.plot(plus[:, 0], plus[:, 1], "o", mfc="none", mec="red", ms=8, mew=1.6)
    ax.plot(minus[:, 0], minus[:, 1], "^", mfc="none", mec="deepskyblue", ms=8, mew=1.6)
    s = run.stats()
    ax.set_title(f"imposed charge {charge:+.2f}, detected {s['charge']:+.1f} "
                 f"({s['n_plus']} +1/2, {s['n_minus']} -1/2)\n"
                 f"step {s['step']}, t = {s['time']:.4f}, max speed {s['speed_max']:.3g}")
    ax.set_aspect("equal")
    ax.set_axis_off()
    fig.savefig(path, dpi=90, bbox_inches="tight")
    plt.close(fig)


paths = []
every = max(1, n_steps // frames)
for k in range(frames + 1):
    if k > 0:
        run.step(every, progress=lambda done, total: print(f"\r  {done} of {total} steps", end=""))
        print()
    path = out / f"frame_{k:03d}.png"
    draw(path)
    paths.append(path)
    print(path, run.stats())

try:
    from PIL import Image
except ImportError:
    Image = None  # type: ignore[assignment]
if Image is not None:
    images = [Image.open(p).convert("P", palette=Image.Palette.ADAPTIVE) for p in paths]
    images[0].save(out / "confined_nephroid.gif", save_all=True, append_images=images[1:], duration=400, loop=0)
    print(out / "confined_nephroid.gif")
