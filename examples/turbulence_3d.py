"""3D active turbulence and its lines
==================================

3D active turbulence with disclination tracking, and two pictures.

Runs the dry 3D model from a small random field, writes the snapshots and stats.json, then
plots the number of disclination lines and their total length over time, and renders the
line cores of the last snapshot in 3D: the vertices with the lowest scalar order parameter,
read back from the snapshot file (the order melts on a disclination's core). Last, the full
coupled model continues from the final field with a lipid fraction phi, and a panel shows phi on
the mid-plane slice beside the scalar order parameter there.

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
q, stats = kestrane.run_dry_active_nematic_3d(q0, p, n_steps, snap_every, str(out), True)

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
ax.set(xlabel="time", ylabel="number of disclination lines")
ax2 = ax.twinx()
ax2.plot(t, [s.total_line_length for s in stats], color="tab:red")
ax2.set_ylabel("total line length (vertices)", color="tab:red")
ax.set_title(f"3D active turbulence, {p.nx}x{p.ny}x{p.nz}, zeta = {p.zeta_eff:g}")
fig.tight_layout()
fig.savefig(out / "lines_over_time.png", dpi=120)

# The last snapshot, read back through its file.
last = out / f"q_{n_steps - 1:06}.npy"
snap = np.load(last)
field = kestrane.QField3D.from_numpy(snap.reshape(-1, 5), p.nx, p.ny, p.nz, p.dx)
S = field.scalar_order().reshape(p.nx, p.ny, p.nz)
core = S <= np.quantile(S, 0.03)
i, j, k = np.nonzero(core)
fig = plt.figure(figsize=(6, 6))
ax = fig.add_subplot(projection="3d")
ax.scatter(i * p.dx, j * p.dx, k * p.dx, c=S[core], cmap="viridis_r", s=6, depthshade=True)
ax.set(xlim=(0, p.nx * p.dx), ylim=(0, p.ny * p.dx), zlim=(0, p.nz * p.dx),
       xlabel="x", ylabel="y", zlabel="z",
       title=f"line cores at t = {stats[-1].time:g}: {stats[-1].n_disclination_lines} lines")
fig.tight_layout()
fig.savefig(out / "lines_last_snapshot.png", dpi=120)
print("wrote", out / "lines_over_time.png", "and", out / "lines_last_snapshot.png")

# The coupled model from the turbulent field, with a uniform lipid fraction: the order-lipid
# coupling gathers lipid where the order is high. (Grid-scale noise in phi would stay: the
# central-difference symbol vanishes on the checkerboard modes, so nothing damps them.)
bech_out = out / "bech"
bech_out.mkdir(exist_ok=True)
phi0 = kestrane.ScalarField3D.uniform(p.nx, p.ny, p.nz, p.dx, 0.0)
bech_steps, bech_every = 2000, 200
q_b, phi_b, bech_stats = kestrane.run_bech_3d(q, phi0, p, bech_steps, bech_every, str(bech_out), True)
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
