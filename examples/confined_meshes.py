"""Meshes inside two walls
=======================

Two walls meshed: a nephroid and a square given as points, coloured by element size.

Each triangle is coloured by the square root of twice its area (its size as an edge length);
the wall samples, the first `n_boundary` vertices of each mesh, are marked.

Usage: python3 examples/confined_meshes.py [output.png]
"""

import sys
from pathlib import Path

import numpy as np

import kestrane

nephroid = kestrane.PlaneCurve.epitrochoid(q=2.0, d=0.9, r=20.0)
side = np.arange(30) / 30 * 20.0
zero, full = np.zeros(30), np.full(30, 20.0)
corners = np.concatenate([np.stack([side, zero], 1), np.stack([full, side], 1),
                          np.stack([20.0 - side, full], 1), np.stack([zero, 20.0 - side], 1)])
square = kestrane.PlaneCurve.from_points(corners - 10.0, features=[0.0, 30.0, 60.0, 90.0])

meshes = [
    ("nephroid", nephroid, kestrane.confined_mesh(nephroid, h_bulk=1.2, h_min=0.25)),
    ("square from points", square, kestrane.confined_mesh(square, h_bulk=1.2, h_min=0.3)),
]
for name, curve, mesh in meshes:
    print(f"{name}: {curve!r}")
    charge, worst, over = mesh.imposed_charge()
    # A cusp narrower than the wall sampling turns the director by more than a quarter turn
    # between neighbours; the charge then reads what this mesh would actually impose.
    print(f"  {mesh}; imposed charge {charge:.3f} ({over} steps over 90 deg, worst {worst:.1f} deg)")

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt
from matplotlib.collections import PolyCollection

out = Path(sys.argv[1] if len(sys.argv) > 1 else "out/confined_meshes.png")
out.parent.mkdir(parents=True, exist_ok=True)
fig, axes = plt.subplots(1, 2, figsize=(12, 5.6))
for ax, (name, curve, mesh) in zip(axes, meshes):
    v, t, nb = mesh.vertices, mesh.triangles, mesh.n_boundary
    corners_xy = v[t]
    e1, e2 = corners_xy[:, 1] - corners_xy[:, 0], corners_xy[:, 2] - corners_xy[:, 0]
    size = np.sqrt(np.abs(e1[:, 0] * e2[:, 1] - e1[:, 1] * e2[:, 0]))
    cells = PolyCollection(list(corners_xy), array=size, cmap="viridis", edgecolors="white", linewidths=0.2)
    ax.add_collection(cells)
    ax.plot(*np.vstack([v[:nb], v[:1]]).T, color="black", linewidth=0.6)
    ax.plot(v[:nb, 0], v[:nb, 1], "o", color="crimson", markersize=2.2, label="wall samples")
    ax.set_title(f"{name}: {mesh.n_vertices} vertices, min angle {mesh.min_angle_deg:.1f} deg")
    ax.set_aspect("equal")
    ax.autoscale_view()
    ax.legend(loc="lower right", fontsize=8)
    fig.colorbar(cells, ax=ax, shrink=0.8, label="element size sqrt(2 area)")
fig.tight_layout()
fig.savefig(out, dpi=130)
print(f"wrote {out.name}")
