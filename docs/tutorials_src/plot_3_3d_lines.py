"""
A 3D run, its lines and ParaView
================================

In three dimensions the defects of a nematic are lines. This tutorial runs the dry 3D model,
follows its disclination lines through the snapshots, looks at one line's geometry, and
writes files for ParaView.
"""

# %%
# A run with line tracking
# ------------------------
#
# :func:`kestrane.run_dry_active_nematic_3d` writes a snapshot ``q_<step>.npy`` every
# ``snap_every`` steps and a ``stats.json`` into ``out_dir``, and with ``track_defects=True``
# traces the lines of every snapshot and counts the events (creations, annihilations,
# reconnections) between consecutive ones. Its records (:class:`kestrane.SnapStats3D`)
# print their attribute names in full.
import tempfile
from pathlib import Path

import numpy as np
import matplotlib.pyplot as plt
import kestrane

p = kestrane.ActiveNematicParams3D.default_test()
p.nx = p.ny = p.nz = 24
q0 = kestrane.QField3D.random_perturbation(p.nx, p.ny, p.nz, p.dx, 0.05, 7)
out = Path(tempfile.mkdtemp())
q, stats = kestrane.run_dry_active_nematic_3d(q0, p, 1500, 50, str(out), True)
print(stats[-1])
print(sorted(f.name for f in out.iterdir())[:3], "...", len(list(out.iterdir())), "files")

# %%
# Without flow the lines shorten under their tension and loops collapse: the total length
# falls and the events die out.
t = [s.time for s in stats]
fig, ax = plt.subplots(figsize=(6, 3.4))
ax.plot(t, [s.total_line_length for s in stats], label="total line length")
ax.plot(t, np.cumsum([s.n_events for s in stats]), label="events so far")
ax.set(xlabel="t", yscale="log")
ax.legend()
fig.tight_layout()

# %%
# The lines of a field
# --------------------
#
# :meth:`kestrane.QField3D.disclination_lines` traces the lines of any field, here the last
# snapshot read back from its file. Each :class:`kestrane.DisclinationLine` has its vertices
# (unwrapped, so consecutive vertices are neighbours even across the periodic box), whether
# it is a closed loop, its winding round the box, and its Frenet geometry.
snap = np.load(out / "q_001499.npy")
field = kestrane.QField3D.from_numpy(snap.reshape(-1, 5), p.nx, p.ny, p.nz, p.dx)
lines = field.disclination_lines()
for line in lines:
    print(line, "winding", line.winding, f"mean curvature {line.mean_curvature():.3f}")

# %%
# Drawn whole: a line that leaves the box continues outside it rather than being cut.
box = np.array([p.nx, p.ny, p.nz]) * p.dx
fig = plt.figure(figsize=(5.5, 5))
ax = fig.add_subplot(projection="3d")
for line in lines:
    v = line.vertices - np.floor(line.vertices[0] / box) * box
    if line.is_loop:
        v = np.vstack([v, v[:1] + np.array(line.winding) * box])
    ax.plot(v[:, 0], v[:, 1], v[:, 2], lw=2)
ax.set(xlabel="x", ylabel="y", zlabel="z")
fig.tight_layout()

# %%
# ParaView
# --------
#
# With the optional package vtk (``pip install 'kestrane[vtk]'``), a field writes an image
# data file (``.vti``: the full tensor, S and the director per vertex) and lines a polyline
# file (``.vtp``: charge, curvature, torsion and tangent per vertex). Open both in ParaView:
# a contour of S at about half its bulk value shows the line cores as tubes, and the
# ``.vtp`` lines run through them.
try:
    field.save_vtk(out / "field.vti")
    kestrane.DisclinationLine.save_vtk(lines, out / "lines.vtp")
    print("written:", sorted(f.name for f in out.glob("*.vt?")))
except ImportError as error:
    print(error)

# %%
# Continuing a run
# ----------------
#
# A run stopped early (Ctrl-C, or an exception from its ``progress`` callable) continues from
# its last snapshot with ``start_step``: the snapshot after step k is the file named k - 1,
# and the continued run's files equal those of an uninterrupted run bit for bit.
q2, more = kestrane.run_dry_active_nematic_3d(field, p, 500, 50, str(out), True,
                                              start_step=1500)
print(more[-1])

# %%
# The snapshot folder was a temporary one; a real run keeps it.
import shutil

shutil.rmtree(out)
