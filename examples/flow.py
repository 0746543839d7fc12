"""Active flow in 2D
=================

A short run with active flow: the scalar order parameter with the Stokes velocity as arrows.

The flow model (spectral Stokes flow driven by the active stress, the tensor advected and
rotated by it) runs the test parameters from a weak random field for 3000 steps. The picture
shows where the order melts (the defect cores, dark) and the flow the active stress drives
round them; the printed records show the order growing and the defect count settling to the
level the activity sustains.

Usage: python3 examples/flow.py [output.png]
"""

import sys
from pathlib import Path

import kestrane, numpy as np

p = kestrane.ActiveNematicParams.default_test()
q0 = kestrane.QField2D.random_perturbation(p.nx, p.ny, p.dx, 0.01, 7)
q, stats = kestrane.run_active_nematic_hydro(q0, p, 3000, 500)
u = kestrane.stokes_solve(q, p).to_numpy().reshape(p.nx, p.ny, 2)
S = q.order_param().reshape(p.nx, p.ny)

print(p)
for s in stats:
    print("  ", s)
speed = np.hypot(u[..., 0], u[..., 1])
print(f"flow speed: mean {speed.mean():.4f}, max {speed.max():.4f}")

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt

out = Path(sys.argv[1] if len(sys.argv) > 1 else "out/flow.png")
out.parent.mkdir(parents=True, exist_ok=True)

fig, ax = plt.subplots(figsize=(7, 6))
# x runs along the first index, y along the second: transpose so x is horizontal.
image = ax.imshow(S.T, origin="lower", cmap="magma", extent=(-0.5, p.nx - 0.5, -0.5, p.ny - 0.5))
fig.colorbar(image, ax=ax, label="scalar order parameter S")
step = 3
i, j = np.meshgrid(np.arange(0, p.nx, step), np.arange(0, p.ny, step), indexing="ij")
ax.quiver(i, j, u[::step, ::step, 0], u[::step, ::step, 1], color="white", pivot="mid",
          width=0.003, alpha=0.85)
last = stats[-1]
ax.set(xlabel="x (i)", ylabel="y (j)",
       title=f"active nematic with Stokes flow, t = {last.time:g}: {last.n_defects} defects")
fig.tight_layout()
fig.savefig(out, dpi=120)
print(f"picture written to {out.name}")
