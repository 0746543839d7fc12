"""
Your first 2D run and its defects
=================================

This tutorial runs the dry 2D active nematic from a disordered start, watches it order and
coarsen, finds its topological defects, and shows how to choose parameters whose defect
cores the grid resolves.
"""

# %%
# A parameter set and a starting field
# ------------------------------------
#
# Every 2D computation reads one :class:`kestrane.ActiveNematicParams`. The test set is a
# 64 × 64 periodic grid of spacing 1 in lattice units (lengths in grid spacings, times in the
# units of ``dt``). Its ``repr`` shows the grid, the activity, the Landau coefficient that the
# activity lowers (``a_eff = a_landau - zeta_eff / 2``) and the dimensionless number ``Pi``.
import numpy as np
import matplotlib.pyplot as plt
import kestrane

p = kestrane.ActiveNematicParams.default_test()
print(p)
print("defect core length sqrt(K/zeta):", round(p.defect_length(), 3))

# %%
# The field stores the two independent components :math:`(q_1, q_2)` of the traceless
# symmetric tensor at every vertex. A small random perturbation of the isotropic state
# (amplitude 0.001, seed 42) is the usual start:
q0 = kestrane.QField2D.random_perturbation(p.nx, p.ny, p.dx, 0.001, 42)
print(q0)

# %%
# Running
# -------
#
# :func:`kestrane.run_dry_active_nematic` takes the field, the parameters, a number of steps
# and the cadence of the records; it returns the final field and one
# :class:`kestrane.SnapStats` per snapshot. A record prints in a short form: ``t`` the time,
# ``<S>`` the mean scalar order, ``n_def`` the number of defects and ``rho_d`` their density
# per unit area.
q, stats = kestrane.run_dry_active_nematic(q0, p, 3000, 50)
print(stats[0])
print(stats[-1])

# %%
# The order grows from the noise within a few time units, then the defects that formed where
# independently ordered domains met annihilate in pairs of opposite charge, so their number
# falls: the field coarsens. The charges always balance on the periodic box.
t = np.array([s.time for s in stats])
fig, (a, b) = plt.subplots(1, 2, figsize=(9, 3.2))
a.plot(t, [s.mean_s for s in stats])
a.set(xlabel="t", ylabel="mean S")
b.plot(t, [s.n_plus for s in stats], label="+1/2")
b.plot(t, [s.n_minus for s in stats], "--", label="-1/2")
b.set(xlabel="t", ylabel="defects", yscale="log")
b.legend()
fig.tight_layout()

# %%
# Where the defects are
# ---------------------
#
# :func:`kestrane.scan_defects` lists the plaquettes round which the director turns by half
# a turn, each with the sign of its charge. The director angle comes from
# :meth:`kestrane.QField2D.director_angle` and the scalar order from
# :meth:`kestrane.QField2D.order_param`; arrays are in row-major order, index ``i * ny + j``
# with ``i`` along x.
defects = kestrane.scan_defects(q)
print(len(defects), "defects;", defects[:2])

S = np.asarray(q.order_param()).reshape(p.nx, p.ny)
theta = np.asarray(q.director_angle()).reshape(p.nx, p.ny)
fig, ax = plt.subplots(figsize=(5.5, 4.6))
im = ax.imshow(S.T, origin="lower", cmap="viridis")
fig.colorbar(im, ax=ax, label="S")
i, j = np.meshgrid(np.arange(0, p.nx, 3), np.arange(0, p.ny, 3), indexing="ij")
th = theta[::3, ::3]
ax.quiver(i, j, np.cos(th), np.sin(th), pivot="mid", headwidth=0, headlength=0,
          headaxislength=0, scale=30, width=0.003, alpha=0.6)
for d in defects:
    ax.plot(d.plaquette[0] + 0.5, d.plaquette[1] + 0.5, "o" if d.charge_sign > 0 else "^",
            color="tab:red" if d.charge_sign > 0 else "tab:cyan", mec="k")
ax.set(title="S, director and defects (o +1/2, ^ -1/2)", xlabel="x", ylabel="y")
fig.tight_layout()

# %%
# Resolving the defect cores
# --------------------------
#
# In the test set both the core size :math:`\sqrt{K_r/|a_\mathrm{eff}|}` and the active
# length :math:`\sqrt{K_r/\zeta_\mathrm{eff}}` are below one grid spacing: fast, but the
# cores are single plaquettes and the results depend on the grid. For a resolved run, lower
# the activity and the Landau coefficient until both lengths span a few spacings. Here the
# core is about 2.6 spacings and the active length about 3.2; the time step stays well
# inside the explicit limit.
r = kestrane.ActiveNematicParams(64, 64, 1.0, 0.05, 1.0, 1.0, 0.1, 1.0, -0.1, 0.5,
                                 0.7, 0.5, 1.0, 5.0)
core = (r.k_r / abs(r.a_eff())) ** 0.5
print(r, f"core {core:.2f} grid spacings")
qr, sr = kestrane.run_dry_active_nematic(q0, r, 2000, 2000)
Sr = np.asarray(qr.order_param()).reshape(r.nx, r.ny)
fig, ax = plt.subplots(figsize=(5.5, 4.6))
im = ax.imshow(Sr.T, origin="lower", cmap="viridis")
fig.colorbar(im, ax=ax, label="S")
ax.set(title=f"resolved cores: t = {sr[-1].time:g}, {sr[-1].n_defects} defects",
       xlabel="x", ylabel="y")
fig.tight_layout()

# %%
# The dark spots are the melted cores, now several vertices wide. From here: add the flow
# (:func:`kestrane.run_active_nematic_hydro`) to get active turbulence, as in the braid
# tutorial; :doc:`/models` gives the equations and :doc:`/api/grid2d` every parameter's
# meaning, unit and default.
