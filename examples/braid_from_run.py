"""Braids from a turbulent run
===========================

Braids from a simulation: the entropy of the defects' dance in 2D active turbulence.

Runs the 2D model with flow into turbulence, scans the defects every few steps, cuts the
trajectory into windows in which no defect is created or annihilated (the defects of each scan
linked to the next, charge kept, through the periodic box), reads each window's braid word and
its topological entropy, exact from loop coordinates and the Burau lower bound beside it, and
plots the entropy per window against the window's length. A second panel shows the tracks of
the defects in the longest window.

Usage: python3 examples/braid_from_run.py [output.png]
"""

import sys
from pathlib import Path

import kestrane, numpy as np

p = kestrane.ActiveNematicParams.default_test()
scan_every, n_scans, max_step = 4, 2000, 3.0
q = kestrane.QField2D.random_perturbation(p.nx, p.ny, p.dx, 0.001, 42)
q, _ = kestrane.run_active_nematic_hydro(q, p, 3000, 0)  # into turbulence

frames = []
for scan in range(n_scans):
    q, _ = kestrane.run_active_nematic_hydro(q, p, scan_every, 0)
    # A defect sits at the centre of its plaquette, in grid units along x (i) and y (j).
    frames.append([((d.plaquette[0] + 0.5) * p.dx, (d.plaquette[1] + 0.5) * p.dx, d.charge_sign)
                   for d in kestrane.scan_defects(q)])

box = (p.nx * p.dx, p.ny * p.dx)
windows = kestrane.BraidWord.windows_from_frames(frames, max_step * p.dx, box=box)
counts = [len(f) for f in frames]
print(p)
print(f"{n_scans} scans every {scan_every} steps (dt = {p.dt:g}); "
      f"{min(counts)} to {max(counts)} defects per scan")
print(f"{len(windows)} windows without creation or annihilation; "
      f"they use {sum(b - a + 1 for a, b, _ in windows)} of the {n_scans} frames")

rows = []
for first, last, word in windows:
    rows.append((last - first + 1, word.n_strands, len(word),
                 word.entropy(method="loops"), word.entropy(method="burau"), first))
rows.sort(key=lambda r: -r[0])
print(f"{sum(r[3] > 0 for r in rows)} windows have positive entropy; "
      f"{sum(r[3] > r[4] + 1e-9 for r in rows)} of them more than the Burau bound shows")
print("longest windows (frames, strands, generators, entropy from loops, Burau bound, first frame):")
for frames_used, strands, generators, loops, burau, first in rows[:8]:
    print(f"  {frames_used:4d} frames from {first:4d}: {strands:2d} strands, {generators:3d} generators, "
          f"entropy {loops:.4f} (Burau {burau:.4f})")

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt

out = Path(sys.argv[1] if len(sys.argv) > 1 else "out/braid_from_run.png")
out.parent.mkdir(parents=True, exist_ok=True)
fig, (ax, tracks) = plt.subplots(1, 2, figsize=(13, 5.5))

frames_per_window = np.array([r[0] for r in rows])
exact = np.array([r[3] for r in rows])
bound = np.array([r[4] for r in rows])
points = ax.scatter(frames_per_window, exact, c=[r[1] for r in rows], cmap="viridis", s=30,
                    label="exact (loop coordinates)")
ax.scatter(frames_per_window, bound, facecolor="none", edgecolor="tab:red", s=30, label="Burau lower bound")
fig.colorbar(points, ax=ax, label="strands in the window")
mixing = int(np.count_nonzero(exact > 0))
ax.set(xlabel=f"window length (frames, {scan_every} steps each)", ylabel="topological entropy of the window",
       title=f"{len(windows)} windows of 2D active turbulence, {mixing} with positive entropy")
ax.legend(loc="center right")

# The longest window, its defects tracked from scan to scan as the windows link them.
first, last = rows[0][5], rows[0][5] + rows[0][0] - 1
for t in range(first, last + 1):
    xy = np.array([(x, y) for x, y, _ in frames[t]])
    charge = np.array([c for _, _, c in frames[t]])
    shade = (t - first) / max(last - first, 1)
    tracks.scatter(xy[charge > 0, 0], xy[charge > 0, 1], color=plt.cm.Reds(0.3 + 0.7 * shade), s=8)
    tracks.scatter(xy[charge < 0, 0], xy[charge < 0, 1], color=plt.cm.Blues(0.3 + 0.7 * shade), s=8,
                   marker="^")
tracks.set(xlim=(0, box[0]), ylim=(0, box[1]), aspect="equal", xlabel="x", ylabel="y",
           title=f"frames {first} to {last}: +1/2 (red) and -1/2 (blue), darker later")
fig.tight_layout()
fig.savefig(out, dpi=120)
print(f"picture written to {out.name}")
