"""
A confined run with both walls
==============================

An active nematic in a disc: a mesh built inside the wall, a run with a no-slip wall and one
with a free-slip wall from the same start, and what the wall changes.
"""

# %%
# Wall and mesh
# -------------
#
# A :class:`kestrane.PlaneCurve` is the wall; :func:`kestrane.confined_mesh` meshes its
# inside, finer near the wall (``h_bulk`` the element size inside, ``h_min`` the finest).
# ``epitrochoid(1, 1, R)`` is a circle of radius R. Lengths are in mesh units.
import numpy as np
import matplotlib.pyplot as plt
from matplotlib.tri import Triangulation
import kestrane

R = 10.0
wall = kestrane.PlaneCurve.epitrochoid(1.0, 1.0, R)
mesh = kestrane.confined_mesh(wall, h_bulk=1.0, h_min=0.5)
print(mesh)
print("charge the tangential anchoring imposes:", mesh.imposed_charge()[0])

# %%
# Two runs
# --------
#
# :class:`kestrane.ConfinedRun` is set by lengths: the active length :math:`\ell_a` (here
# R / 4), the coherence length :math:`\xi` (1) and a resolution; its dimensional constants
# follow (``params()``). The two runs differ only in the wall condition on the flow:
# ``"noslip"`` (the fluid sticks to the wall) and ``"freeslip"`` (it slides along it). Both
# start from the same random field (``seed``), relaxed without flow; ``relax`` returns the
# steps it took and the last change, so we can say whether it met its tolerance.
runs = {}
for wall_kind in ("noslip", "freeslip"):
    run = kestrane.ConfinedRun(mesh, R / 4, 1.0, 8, wall=wall_kind, seed=3)
    steps, change = run.relax(300, tol=1e-4)
    print(wall_kind, f"relax: {steps} steps, last change {change:.1e}",
          "(met tol)" if change < 1e-4 else "(stopped at its cap)")
    run.step(300)
    runs[wall_kind] = run
    s = run.stats()
    print(f"  after {s['step']} steps (t = {s['time']:.3f}): {s['n_plus']} +1/2, "
          f"{s['n_minus']} -1/2, max speed {s['speed_max']:.3g}")

print({k: float(f"{v:.4g}") for k, v in runs["noslip"].params().items()})

# %%
# What the wall changes
# ---------------------
#
# The same defects drive both flows; at a free-slip wall the fluid keeps moving along the
# boundary, at a no-slip wall it stops there. The pictures show the scalar order, the
# defects and the flow.
v = mesh.vertices
tri = Triangulation(v[:, 0], v[:, 1], mesh.triangles)
fig, axes = plt.subplots(1, 2, figsize=(10, 4.6))
for ax, (kind, run) in zip(axes, runs.items()):
    im = ax.tripcolor(tri, run.order_parameter, shading="gouraud", vmin=0, vmax=1.1)
    u = run.velocity
    pick = np.arange(0, len(v), 4)
    ax.quiver(v[pick, 0], v[pick, 1], u[pick, 0], u[pick, 1], color="white")
    d = np.array(run.defects()).reshape(-1, 3)
    ax.plot(d[d[:, 2] > 0, 0], d[d[:, 2] > 0, 1], "o", mfc="none", mec="red", ms=9, mew=2)
    ax.plot(d[d[:, 2] < 0, 0], d[d[:, 2] < 0, 1], "^", mfc="none", mec="cyan", ms=9, mew=2)
    ax.set(title=f"{kind}: max speed {run.stats()['speed_max']:.3g}", aspect="equal")
    ax.set_axis_off()
_ = fig.colorbar(im, ax=axes, shrink=0.8, label="scalar order S")

# %%
# The speed along the wall's nearest ring of vertices tells the walls apart directly:
r = np.hypot(v[:, 0], v[:, 1])
ring = (r > R - 1.5) & (r < R - 0.5)
for kind, run in runs.items():
    print(f"{kind}: mean speed near the wall {np.linalg.norm(run.velocity[ring], axis=1).mean():.3g},"
          f" in the bulk {np.linalg.norm(run.velocity[r < R / 2], axis=1).mean():.3g}")

# %%
# Larger discs (against the active length) circulate: the defects orbit and the flow turns
# round the centre. ``examples/confined_disc_onset.py`` sweeps that onset for both walls,
# and ``run.save_vtk("run.vtu")`` writes a run's mesh with Q, S, the director and the
# velocity for ParaView.
