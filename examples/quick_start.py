"""Quick start: order and defects
==============================

The Quick start, then a picture: the scalar order parameter with the detected defects.

The dry 2D model (no flow) runs the test parameters from a weak random field for 5000 steps:
the order grows within a few time units and the defects formed where ordered domains met
annihilate in pairs. The picture shows the scalar order S (dark at the defect cores), the
director as short segments and the remaining defects, +1/2 (red circles) and -1/2 (cyan
triangles), equal in number on the periodic box.

Usage: python3 examples/quick_start.py [output.png]
"""

import sys
from pathlib import Path

import kestrane, numpy as np

p = kestrane.ActiveNematicParams.default_test()
q0 = kestrane.QField2D.random_perturbation(p.nx, p.ny, p.dx, 0.001, 42)
q, stats = kestrane.run_dry_active_nematic(q0, p, 5000, 100)
S = np.array(q.order_param()).reshape(p.nx, p.ny)

print(p)
print("initial:", q0)
print("final:  ", q)
print(f"{len(stats)} snapshots; first {stats[0]}")
print(f"                 last  {stats[-1]}")
print(f"S over the grid: min {S.min():.4f}, mean {S.mean():.4f}, max {S.max():.4f}")

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt

defects = kestrane.scan_defects(q)
out = Path(sys.argv[1] if len(sys.argv) > 1 else "out/quick_start.png")
out.parent.mkdir(parents=True, exist_ok=True)

theta = q.director_angle().reshape(p.nx, p.ny)
fig, ax = plt.subplots(figsize=(7, 6))
# x runs along the first index, y along the second: transpose so x is horizontal.
image = ax.imshow(S.T, origin="lower", cmap="viridis", extent=(-0.5, p.nx - 0.5, -0.5, p.ny - 0.5))
fig.colorbar(image, ax=ax, label="scalar order parameter S")
step = 4
i, j = np.meshgrid(np.arange(0, p.nx, step), np.arange(0, p.ny, step), indexing="ij")
t = theta[::step, ::step]
ax.quiver(i, j, np.cos(t), np.sin(t), color="black", pivot="mid", headwidth=0, headlength=0,
          headaxislength=0, scale=28, width=0.003, alpha=0.6)
for sign, marker, colour, label in [(1, "o", "tab:red", "+1/2"), (-1, "^", "tab:cyan", "-1/2")]:
    centres = [(d.plaquette[0] + 0.5, d.plaquette[1] + 0.5) for d in defects if d.charge_sign == sign]
    if centres:
        xs, ys = zip(*centres)
        ax.scatter(xs, ys, marker=marker, s=50, facecolor=colour, edgecolor="black",
                   label=f"{label} ({len(centres)})")
ax.set(xlabel="x (i)", ylabel="y (j)",
       title=f"dry active nematic, t = {stats[-1].time:g}: {len(defects)} defects")
ax.legend(loc="upper right", framealpha=0.8)
fig.tight_layout()
fig.savefig(out, dpi=120)
print(f"picture written to {out.name}")
