"""A confined run in a nephroid
============================

A confined active nematic in a nephroid: a few hundred steps saved as a PNG series.

The run starts from a random field relaxed without flow, then steps with the active flow and a
no-slip wall. Each frame shows the scalar order parameter S (colour bar), the director as short
headless segments, the flow as arrows, and the detected disclinations (+1/2 as red circles,
-1/2 as blue triangles). The title carries the charge the wall anchoring imposes, which the net
charge of the detected defects matches once the noise has coarsened, and the largest speed.

A GIF of the series is written as well when Pillow is available.

Usage: python3 examples/confined_nephroid.py [output-directory] [steps]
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
# The Frank term is implicit, so dt is bounded by accuracy, not by the smallest element.
print(run, f"dt = {run.dt:g}")
# Settle the initial noise without flow, so that the defects read clearly from the first frame.
# relax stops at its tolerance or at its cap of steps, whichever comes first; say which.
cap, tol = 400, 1e-3
steps, change = run.relax(cap, tol=tol)
outcome = "met the tolerance" if change < tol else "stopped at its cap"
print(f"relax: {steps} steps, last change {change:.2e} against tol {tol:g}: {outcome}")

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
arrows = rng.choice(len(v), size=min(len(v), 250), replace=False)
half = 0.45 * mesh.max_edge


def draw(path):
    angle = run.director_angle[shown]
    d = half * np.stack([np.cos(angle), np.sin(angle)], 1)
    p = v[shown]
    fig, ax = plt.subplots(figsize=(7.2, 6))
    colours = ax.tripcolor(tri, run.order_parameter, shading="gouraud", cmap="viridis",
                           vmin=0.0, vmax=1.1)
    fig.colorbar(colours, ax=ax, shrink=0.8, label="scalar order S")
    ax.add_collection(LineCollection(np.stack([p - d, p + d], 1), colors="white", linewidths=0.6))
    u = run.velocity[arrows]
    fastest = np.linalg.norm(run.velocity, axis=1).max()
    if fastest > 0:  # the fastest flow drawn eight elements long
        ax.quiver(v[arrows, 0], v[arrows, 1], u[:, 0], u[:, 1], color="black", width=0.003,
                  angles="xy", scale_units="xy", scale=fastest / (8 * mesh.max_edge))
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
        run.step(every)
    path = out / f"frame_{k:03d}.png"
    draw(path)
    paths.append(path)
    s = run.stats()
    print(f"{path.name}: t = {s['time']:.4f}, {s['n_plus']} +1/2 and {s['n_minus']} -1/2 after "
          f"merging, net charge of the windings {s['charge']:+.1f} (imposed {charge:+.2f}), "
          f"max speed {s['speed_max']:.3g}")

try:
    from PIL import Image
except ImportError:
    Image = None  # type: ignore[assignment]
if Image is not None:
    images = [Image.open(p).convert("P", palette=Image.Palette.ADAPTIVE) for p in paths]
    images[0].save(out / "confined_nephroid.gif", save_all=True, append_images=images[1:], duration=400, loop=0)
    print("and confined_nephroid.gif")
