"""
From a run to braids and their entropy
======================================

In active turbulence the +1/2 defects swim and wind round each other. Their worldlines in
space-time form a braid, and the braid's topological entropy is a lower bound on how fast
the flow stretches material lines: a measure of mixing that needs only the defects'
positions. This tutorial runs the 2D model with flow, scans its defects, cuts the trajectory
into braids and reads their entropy.
"""

# %%
# A turbulent run
# ---------------
#
# The flow model (:func:`kestrane.run_active_nematic_hydro`) with the test parameters,
# first run into its turbulent state, then scanned every few steps. Each scan gives the
# defects as ``(x, y, charge)`` triples, the position the centre of the plaquette.
import numpy as np
import matplotlib.pyplot as plt
import kestrane

p = kestrane.ActiveNematicParams.default_test()
q = kestrane.QField2D.random_perturbation(p.nx, p.ny, p.dx, 0.001, 42)
q, stats = kestrane.run_active_nematic_hydro(q, p, 2000, 500)
print(stats[-1])

scan_every, n_scans = 4, 600
frames = []
for _ in range(n_scans):
    q, _ = kestrane.run_active_nematic_hydro(q, p, scan_every, 0)
    frames.append([((d.plaquette[0] + 0.5) * p.dx, (d.plaquette[1] + 0.5) * p.dx, d.charge_sign)
                   for d in kestrane.scan_defects(q)])
print(f"{n_scans} scans, {min(map(len, frames))} to {max(map(len, frames))} defects each")

# %%
# Windows and braid words
# -----------------------
#
# A braid needs a fixed set of strands, but defects are born and annihilated. The trajectory
# is therefore cut into windows in which the defect count is constant and every defect of
# one scan can be linked to one of the next within ``max_step`` (through the periodic box).
# :meth:`kestrane.BraidWord.windows_from_frames` returns each window's first and last frame
# and its :class:`kestrane.BraidWord`: the crossings of the worldlines, seen along a
# projection direction, as Artin generators :math:`\sigma_i^{\pm 1}`.
box = (p.nx * p.dx, p.ny * p.dx)
windows = kestrane.BraidWord.windows_from_frames(frames, 3.0 * p.dx, box=box)
first, last, word = max(windows, key=lambda w: w[1] - w[0])
print(f"{len(windows)} windows; the longest spans frames {first} to {last}:")
print(f"  {word.n_strands} strands, {len(word)} generators, exponent sum {word.exponent_sum()}")

# %%
# Entropy
# -------
#
# :meth:`kestrane.BraidWord.entropy` gives the topological entropy of the braid: exact from
# loop coordinates (``method="loops"``), or the lower bound from the Burau representation at
# :math:`t = -1` (``method="burau"``; also :func:`kestrane.braid_topological_entropy` from
# the strand count and generator codes). A braid that only shuffles defects without winding
# them has entropy 0.
rows = np.array([(b - a + 1, w.entropy(method="loops"), w.entropy(method="burau"))
                 for a, b, w in windows])
print(f"{np.count_nonzero(rows[:, 1] > 0)} of {len(rows)} windows have positive entropy")
print(f"longest window: entropy {word.entropy(method='loops'):.4f} "
      f"(Burau bound {word.entropy(method='burau'):.4f})")

fig, ax = plt.subplots(figsize=(6, 3.6))
ax.scatter(rows[:, 0], rows[:, 1], s=18, label="exact (loop coordinates)")
ax.scatter(rows[:, 0], rows[:, 2], s=18, facecolor="none", edgecolor="tab:red",
           label="Burau lower bound")
ax.set(xlabel=f"window length (scans, {scan_every} steps each)", ylabel="entropy of the window")
ax.legend()
fig.tight_layout()

# %%
# A textbook check: the braid :math:`\sigma_1\sigma_2^{-1}` on three strands, the stirring
# protocol of Boyland, Aref and Stremler (:doc:`/models`), has entropy :math:`\ln((3+\sqrt5)/2) \approx 0.9624`.
w = kestrane.BraidWord(3, [1, -2])
print(w, w.entropy(), np.log((3 + 5 ** 0.5) / 2))

# %%
# Entropy per unit time is the entropy of a window divided by its duration
# (``(last - first) * scan_every * p.dt``); averaged over windows it characterises how well
# the active flow mixes. :doc:`/families/braids` lists the detectors that work on masked
# grids.
