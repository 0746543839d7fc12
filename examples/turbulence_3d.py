"""3D active turbulence and its lines
==================================

3D active turbulence with disclination tracking, and three pictures.

Runs the dry 3D model from a small random field, writes the snapshots and stats.json, then
plots the number of disclination lines and their total length over time, and draws the lines
of the last snapshot in 3D, read back from the snapshot file and traced by
`QField3D.disclination_lines()`: each line one object, coloured by its curvature, a line that
crosses the box edge drawn where it re-enters. Last, the full coupled model continues from the
final field with a lipid fraction phi, and a panel shows phi on the mid-plane slice beside the
scalar order parameter there. With the optional package vtk
(pip install 'kestrane[vtk]') the final field is also written for ParaView.

Both runs report their progress; Ctrl-C stops one between steps, and
`start_step=` continues it from its last snapshot file.

Usage: python3 examples/turbulence_3d.py [output_dir]
"""

import sys
from pathlib import Path

import kestrane, numpy as np

out = Path(sys.argv[1] if len(sys.argv) > 1 else "out/turbulence_3d")
out.mkdir(parents=True, exist_ok=True)

p = kestrane.ActiveNematicParams3D.default_test()
p.nx = p.ny = p.nz = 24
p.noise_amp = 0.01
n_steps, snap_every = 3000, 50
q0 = kestrane.QField3D.random_perturbation(p.nx, p.ny, p.nz, p.dx, 0.05, 7)


def report(done: int, total: int) -> None:
    print(f"\r  step {done} of {total}", end="\n" if done == total else "", flush=True)


q, stats = kestrane.run_dry_active_nematic_3d(q0, p, n_steps, snap_every, str(out), True,
                                              progress=report)

print(p)
print("final:", q)
print(f"{len(stats)} snapshots; last {stats[-1]}")
print(f"events over the run: {sum(s.n_events for s in stats)}")

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt

t = np.array([s.time for s in stats])
fig, ax = plt.subplots(figsize=(7, 4))
ax.plot(t, [s.n_disclination_lines for s in stats], color="tab:blue")
ax.set_ylabel("number of disclination lines", color="tab:blue")
ax.set_xlabel("time")
ax2 = ax.twinx()
ax2.plot(t, [s.total_line_length for s in stats], color="tab:red")
ax2.set_ylabel("total line length (vertices)", color="tab:red")
ax.set_title(f"3D active turbulence, {p.nx}x{p.ny}x{p.nz}, zeta = {p.zeta_eff:g}")
fig.tight_layout()
fig.savefig(out / "lines_over_time.png", dpi=120)

# The last snapshot, read back through its file, and its lines.
last = out / f"q_{n_steps - 1:06}.npy"
snap = np.load(last)
field = kestrane.QField3D.from_numpy(snap.reshape(-1, 5), p.nx, p.ny, p.nz, p.dx)
lines = field.disclination_lines()
assert len(lines) == stats[-1].n_disclination_lines  # the run counted these same lines
box = np.array([p.nx, p.ny, p.nz]) * p.dx
print(f"last snapshot: {len(lines)} lines, "
      f"{sum(len(l.vertices) for l in lines) / max(len(lines), 1):.1f} vertices per line on average")
for k, line in enumerate(lines):
    kind = "through the box, winding " + str(line.winding) if any(line.winding) else "closed loop"
    print(f"  line {k}: {len(line.vertices)} vertices, length {line.length():.1f}, "
          f"mean curvature {line.mean_curvature():.3f}, {kind}")

from matplotlib.colors import Normalize
from mpl_toolkits.mplot3d.art3d import Line3DCollection  # type: ignore[import-untyped]


def in_box(line):
    """The line's segments brought into the box, and the mean curvature of each segment's ends.
    The vertices are unwrapped: a loop is closed through its winding, every segment is moved
    into the box by the cell of its start, and a segment that the box edge cuts is left out
    (the line is drawn again where it re-enters)."""
    v, c = line.vertices, line.curvatures
    if line.is_loop:
        v = np.vstack([v, v[:1] + np.array(line.winding) * box])
        c = np.append(c, c[:1])
    shift = np.floor(v[:-1] / box) * box
    a, b = v[:-1] - shift, v[1:] - shift
    inside = np.all((b >= 0) & (b <= box), axis=1)
    return np.stack([a, b], axis=1)[inside], (0.5 * (c[:-1] + c[1:]))[inside]


fig = plt.figure(figsize=(13, 6.2))
by_line = fig.add_subplot(1, 2, 1, projection="3d")
by_curvature = fig.add_subplot(1, 2, 2, projection="3d")
colours = plt.get_cmap("tab10")
all_segments, all_curvatures = [], []
for k, line in enumerate(lines):
    segments, curvature = in_box(line)
    kind = f"winding {line.winding}" if any(line.winding) else "loop"
    by_line.add_collection3d(Line3DCollection(segments, colors=colours(k % 10), linewidths=2.2,
                                              label=f"{len(line.vertices)} vertices, {kind}"))
    all_segments.extend(segments)
    all_curvatures.extend(curvature)
by_line.legend(loc="upper left", fontsize=8, title="one line each")
collection = Line3DCollection(all_segments, cmap="plasma", norm=Normalize(0.0, 1.5 / p.dx), linewidths=2.2)
collection.set_array(np.array(all_curvatures))
by_curvature.add_collection3d(collection)
fig.colorbar(collection, ax=by_curvature, shrink=0.6, pad=0.1, label="curvature (1 / grid spacing)")
for ax in (by_line, by_curvature):
    ax.set(xlim=(0, box[0]), ylim=(0, box[1]), zlim=(0, box[2]), xlabel="x", ylabel="y", zlabel="z")
fig.suptitle(f"disclination lines at t = {stats[-1].time:g}: {len(lines)} lines, "
             f"{sum(len(l.vertices) for l in lines)} vertices")
fig.tight_layout()
fig.savefig(out / "lines_last_snapshot.png", dpi=120)
print("wrote", out / "lines_over_time.png", "and", out / "lines_last_snapshot.png")
try:
    field.save_vtk(out / "last_snapshot.vti")
    print("wrote", out / "last_snapshot.vti", "(open it in ParaView)")
except ImportError as error:
    print(error)

# The coupled model from the turbulent field, with a uniform lipid fraction: the order-lipid
# coupling gathers lipid where the order is high. (Grid-scale noise in phi would stay: the
# central-difference symbol vanishes on the checkerboard modes, so nothing damps them.)
bech_out = out / "bech"
bech_out.mkdir(exist_ok=True)
phi0 = kestrane.ScalarField3D.uniform(p.nx, p.ny, p.nz, p.dx, 0.0)
bech_steps, bech_every = 2000, 200
q_b, phi_b, bech_stats = kestrane.run_bech_3d(q, phi0, p, bech_steps, bech_every, str(bech_out), True,
                                              progress=report)
print(f"coupled run: {len(bech_stats)} snapshots; last {bech_stats[-1]}")

mid = p.nz // 2
snap_q = np.load(bech_out / f"q_{bech_steps - 1:06}.npy")
snap_phi = np.load(bech_out / f"phi_{bech_steps - 1:06}.npy")[..., 0]
q_snap = kestrane.QField3D.from_numpy(snap_q.reshape(-1, 5), p.nx, p.ny, p.nz, p.dx)
S_b = q_snap.scalar_order().reshape(p.nx, p.ny, p.nz)
fig, axes = plt.subplots(1, 2, figsize=(10, 4.4))
extent = (0, p.nx * p.dx, 0, p.ny * p.dx)
for ax, data, label, cmap in ((axes[0], S_b[:, :, mid], "scalar order S", "viridis"),
                              (axes[1], snap_phi[:, :, mid], "lipid fraction phi", "magma")):
    image = ax.imshow(data.T, origin="lower", extent=extent, cmap=cmap)
    fig.colorbar(image, ax=ax, shrink=0.85, label=label)
    ax.set(xlabel="x", ylabel="y", title=f"{label}, z = {mid * p.dx:g}")
fig.suptitle(f"coupled model at t = {bech_stats[-1].time:g}: mean phi = {bech_stats[-1].mean_phi:.4f}")
fig.tight_layout()
fig.savefig(out / "bech_mid_plane.png", dpi=120)
print("wrote", out / "bech_mid_plane.png")
