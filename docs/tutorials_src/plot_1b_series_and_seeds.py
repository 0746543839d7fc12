"""
A picture series, a run in parts, and an ensemble over seeds
============================================================

A single run rarely answers a question. This tutorial takes the three steps a study of the 2D
model usually needs: pictures of one run as it goes, one long run made of several calls that
carry on from each other, and an average over independent realisations of the noise.
"""

# %%
# A picture series
# ----------------
#
# Every 2D run takes ``on_snapshot``, a callable told of each snapshot with copies of the
# fields: ``on_snapshot(step, time, q)`` (and ``phi`` for :func:`kestrane.run_bech`). Here it
# keeps the scalar order and the defects of each snapshot. ``out_dir`` would write the same
# fields as ``.npy`` files beside a ``stats.json``.
import numpy as np
import matplotlib.pyplot as plt
import kestrane

p = kestrane.ActiveNematicParams.default_test()
p.nx = p.ny = 48
p.noise_amp = 0.02
q0 = kestrane.QField2D.random_perturbation(p.nx, p.ny, p.dx, 0.01, 1)

frames = []


def keep(step, time, q):
    frames.append((time, q.order_param().reshape(p.nx, p.ny), q.defects()))


q, stats = kestrane.run_dry_active_nematic(q0, p, 3000, 1000, seed=7, on_snapshot=keep)

fig, axes = plt.subplots(1, len(frames), figsize=(3 * len(frames), 3.2))
for ax, (time, order, defects) in zip(axes, frames):
    ax.imshow(order.T, origin="lower", cmap="viridis", vmin=0, vmax=1,
              extent=(0, p.nx * p.dx, 0, p.ny * p.dx))
    for x, y, charge in defects:
        ax.plot(x, y, "o" if charge > 0 else "^", color="white" if charge > 0 else "red", ms=5)
    ax.set_title(f"t = {time:g}, {len(defects)} defects")
    ax.set_xticks([])
    ax.set_yticks([])
fig.tight_layout()

# %%
# ``q.defects()`` returns every defect as one ``(n, 3)`` array of rows ``(x, y, charge)``:
# the plaquette centre in the field's units and the charge in half units (+1 for a +1/2
# defect, drawn as white circles, -1 for a -1/2 defect, red triangles).
print(frames[-1][2][:4])

# %%
# One run in parts
# ----------------
#
# A long run is often made as several calls, to look at it between them or to keep a
# cluster job short. ``start_step=k`` continues from step k: the clock, the snapshot cadence,
# the records and, with a ``seed``, the noise carry on, so the parts give the same field as
# the single run, bit for bit.
first, first_stats = kestrane.run_dry_active_nematic(q0, p, 2000, 1000, seed=7)
second, second_stats = kestrane.run_dry_active_nematic(first, p, 1000, 1000, seed=7,
                                                       start_step=2000)
print("parts equal the single run:", np.array_equal(second.to_numpy(), q.to_numpy()))
print([s.time for s in first_stats + second_stats], [s.time for s in stats])

# %%
# Without a seed the noise is keyed by the length of the run, so a continuation could not
# draw the noise the single run drew; the library refuses it rather than give different
# statistics silently.
try:
    kestrane.run_dry_active_nematic(first, p, 1000, 1000, start_step=2000)
except ValueError as err:
    print("ValueError:", err)

# %%
# An ensemble over seeds
# ----------------------
#
# Different seeds draw independent noise. Averaging an observable over them gives its mean
# and the error of that mean; here the mean order and the defect count after the same time,
# over eight realisations from the same start.
seeds = range(8)
finals = [kestrane.run_dry_active_nematic(q0, p, 3000, 3000, seed=s)[1][-1] for s in seeds]
order = np.array([s.mean_s for s in finals])
defects = np.array([s.n_defects for s in finals])
print(f"<S>     = {order.mean():.4f} +- {order.std(ddof=1) / np.sqrt(len(order)):.4f}")
print(f"defects = {defects.mean():.1f} +- {defects.std(ddof=1) / np.sqrt(len(defects)):.1f}")

fig, ax = plt.subplots(figsize=(5, 3))
ax.plot(list(seeds), defects, "o")
ax.axhline(defects.mean(), color="k", lw=1, label="mean over seeds")
ax.set_xlabel("seed")
ax.set_ylabel("defects at t = 30")
ax.legend()
fig.tight_layout()

# %%
# The same average across processes: the records pickle, so each seed can be a task on a
# Dask cluster or a ``multiprocessing`` pool (``examples/sweep_activity.py`` averages each
# activity of a sweep over seeds that way).
