"""3D active turbulence and its lines
==================================

The 3D active nematic with flow keeps creating, reconnecting and annihilating its
disclination lines; without flow the same parameters coarsen to a few quiet lines.

Runs the coupled 3D model (:func:`kestrane.run_bech_3d`: Stokes flow driven by the active
stress, the Beris-Edwards equation, the lipid fraction beside it) and, for contrast, the dry
model with the same parameters from the same start, both with line tracking. Three pictures:
the number of lines and the events (creations, annihilations, reconnections) counted between
snapshots for both runs; the lines of the coupled run's last snapshot, each drawn unbroken
through the periodic box (its vertices unwrapped, the box drawn as a wire frame); and the
mid-plane of that snapshot, the scalar order with the in-plane flow.

The runs write their snapshot files into a temporary folder (they are read back there and
dropped); the output folder gets only the pictures and, with the optional package vtk
(``pip install 'kestrane[vtk]'``), the last field and its lines for ParaView (about 1 MB).

Usage: python3 examples/turbulence_3d.py [output_dir] [grid] [steps]
"""

import sys
import tempfile
from pathlib import Path

import kestrane, numpy as np

out = Path(sys.argv[1] if len(sys.argv) > 1 else "out/turbulence_3d")
n = int(sys.argv[2]) if len(sys.argv) > 2 else 24
n_steps = int(sys.argv[3]) if len(sys.argv) > 3 else 3000
out.mkdir(parents=True, exist_ok=True)
snap_every = 50

# The test set's constants with twice its activity: a_eff = -2.5, active length 0.5 grid
# spacings (lines are a few spacings thick); lipid coupling as in the test set.
p = kestrane.ActiveNematicParams3D(
    n, n, n, 1.0, 0.01, 1.0, 1.0, 4.0, 1.0, -0.5, 4.5, 0.0, 0.95, 0.5, 1.0, 5.0, 0.5, 1.0, 1.0,
    1.0, 0.1)
q0 = kestrane.QField3D.random_perturbation(n, n, n, p.dx, 0.05, 7)
phi0 = kestrane.ScalarField3D.uniform(n, n, n, p.dx, 0.0)
print(p)

with tempfile.TemporaryDirectory() as work:
    q, phi, flow_stats = kestrane.run_bech_3d(q0, phi0, p, n_steps, snap_every, work, True)
    last = n_steps - 1
    velocity = np.load(Path(work) / f"vel_{last:06}.npy")  # the flow of the last step
with tempfile.TemporaryDirectory() as work:
    _, dry_stats = kestrane.run_dry_active_nematic_3d(q0, p, n_steps, snap_every, work, True)

half = len(flow_stats) // 2
for name, stats in (("with flow", flow_stats), ("dry", dry_stats)):
    late = stats[half:]
    print(f"{name:9s}: last {stats[-1]}")
    print(f"           second half: {np.mean([s.n_disclination_lines for s in late]):.1f} lines "
          f"on average, {sum(s.n_events for s in late)} events")

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt

fig, (count, events) = plt.subplots(1, 2, figsize=(11, 3.8))
for name, stats, colour in (("with flow", flow_stats, "tab:red"), ("dry", dry_stats, "tab:blue")):
    t = np.array([s.time for s in stats])
    count.plot(t, [s.n_disclination_lines for s in stats], color=colour, label=name)
    events.plot(t, np.cumsum([s.n_events for s in stats]), color=colour, label=name)
count.set(xlabel="time", ylabel="disclination lines", yscale="log")
events.set(xlabel="time", ylabel="events so far (creation, annihilation, reconnection)")
for ax in (count, events):
    ax.legend()
fig.suptitle(f"{n}³ box, zeta = {p.zeta_eff:g}: the same start with and without flow")
fig.tight_layout()
fig.savefig(out / "lines_and_events.png", dpi=110)

# The lines of the last field, each unwrapped: consecutive vertices are neighbours on the line,
# so a line that leaves the box is drawn on outside it, in one piece, instead of being cut.
lines = q.disclination_lines()
box = np.array([n, n, n]) * p.dx
print(f"last field: {len(lines)} lines")
for k, line in enumerate(lines):
    kind = f"through the box, winding {line.winding}" if any(line.winding) else "closed loop"
    print(f"  line {k}: {len(line.vertices)} vertices, length {line.length():.1f}, {kind}")

fig = plt.figure(figsize=(7.5, 6.5))
ax = fig.add_subplot(projection="3d")
colours = plt.get_cmap("tab10")
for k, line in enumerate(lines):
    v = line.vertices - np.floor(line.vertices[0] / box) * box
    if line.is_loop:
        v = np.vstack([v, v[:1] + np.array(line.winding) * box])
    ax.plot(v[:, 0], v[:, 1], v[:, 2], color=colours(k % 10), lw=2.2,
            label=f"{len(line.vertices)} vertices" + (", through the box" if any(line.winding) else ""))
corners = np.array([[x, y, z] for x in (0, 1) for y in (0, 1) for z in (0, 1)]) * box
for a in range(8):
    for b in range(a + 1, 8):
        if np.count_nonzero(corners[a] != corners[b]) == 1:
            ax.plot(*zip(corners[a], corners[b]), color="grey", lw=0.6)
ax.set(xlabel="x", ylabel="y", zlabel="z", title=f"lines at t = {flow_stats[-1].time:g} (with flow)")
if lines:
    ax.legend(loc="upper left", fontsize=8)
fig.tight_layout()
fig.savefig(out / "lines_last_snapshot.png", dpi=110)

mid = n // 2
S = q.scalar_order().reshape(n, n, n)[:, :, mid]
u = velocity.reshape(n, n, n, 3)[:, :, mid]
fig, ax = plt.subplots(figsize=(6.2, 5.2))
image = ax.imshow(S.T, origin="lower", cmap="viridis", extent=(-0.5, n - 0.5, -0.5, n - 0.5))
fig.colorbar(image, ax=ax, label="scalar order S")
i, j = np.meshgrid(np.arange(n), np.arange(n), indexing="ij")
ax.quiver(i[::2, ::2], j[::2, ::2], u[::2, ::2, 0], u[::2, ::2, 1], color="white")
speed = np.linalg.norm(velocity.reshape(-1, 3), axis=1)
ax.set(xlabel="x", ylabel="y",
       title=f"z = {mid}: S and the in-plane flow (max speed {speed.max():.2f})")
fig.tight_layout()
fig.savefig(out / "mid_plane.png", dpi=110)
print("pictures written to", out.name)

try:
    q.save_vtk(out / "last_field.vti")
    kestrane.DisclinationLine.save_vtk(lines, out / "last_lines.vtp")
    print("ParaView files: last_field.vti, last_lines.vtp")
except ImportError as error:
    print(error)
