"""The spectral Stokes solve and the hydrodynamic run, against NumPy re-derivations."""

import math

import numpy as np
import pytest

import kestrane
from failures import internal_failure_text
from grid_params import params_2d

TWO_PI = 6.283185307179586


def qfield(values):
    nx, ny = values.shape[:2]
    return kestrane.QField2D.from_numpy(values.reshape(-1, 2), nx, ny, 1.0)


def grid(field):
    return field.to_numpy().reshape(field.nx, field.ny, -1)


params_on = params_2d


# ---- NumPy oracle of the model ------------------------------------------------------------

def wavenumbers(n, dx):
    s = np.arange(n)
    return (np.where(s > n // 2, s - n, s) * TWO_PI) / (n * dx)


def stokes_oracle(q, zeta, eta, dx=1.0):
    s1, s2 = np.fft.fft2(q[..., 0] * zeta), np.fft.fft2(q[..., 1] * zeta)
    kx = wavenumbers(q.shape[0], dx)[:, None]
    ky = wavenumbers(q.shape[1], dx)[None, :]
    k2 = kx * kx + ky * ky
    with np.errstate(divide="ignore", invalid="ignore"):
        psi = np.where(k2 < 1e-14, 0, (2 * kx * ky * s1 + (ky * ky - kx * kx) * s2) / (k2 * k2 * eta))
    return np.stack([np.fft.ifft2(1j * ky * psi).real, np.fft.ifft2(-1j * kx * psi).real], -1)


def shift(f, di, dj):
    """f at (i + di, j + dj), periodic."""
    return np.roll(np.roll(f, -di, 0), -dj, 1)


def molecular(q, p, dx=1.0):
    lap = ((((shift(q, 1, 0) + shift(q, -1, 0)) + shift(q, 0, 1)) + shift(q, 0, -1)) - 4.0 * q) / (dx * dx)
    a1 = 2.0 * (p.zeta_eff * -0.5 + p.a_landau)
    mag2 = q[..., 0] ** 2 + q[..., 1] ** 2
    return (p.k_r * lap - a1 * q) - q * (mag2 * 4.0 * p.c_landau)[..., None]


def hydro_step_oracle(q, p, dx=1.0):
    u = stokes_oracle(q, p.zeta_eff, p.eta, dx)
    ux, uy = u[..., :1], u[..., 1:]
    dqx = np.where(ux >= 0, q - shift(q, -1, 0), shift(q, 1, 0) - q)
    dqy = np.where(uy >= 0, q - shift(q, 0, -1), shift(q, 0, 1) - q)
    adv = (dqy / dx) * uy + ux * (dqx / dx)
    g = lambda c, di, dj: (shift(u[..., c], di, dj) - shift(u[..., c], -di, -dj)) / (2 * dx)
    gxu, gyu, gxv, gyv = g(0, 1, 0), g(0, 0, 1), g(1, 1, 0), g(1, 0, 1)
    div, omega = gxu + gyv, gxv - gyu
    rot = np.stack([p.lambda_ * div * q[..., 0] - omega * q[..., 1],
                    p.lambda_ * div * q[..., 1] + omega * q[..., 0]], -1)
    return q + p.dt * (p.gamma_r * molecular(q, p, dx) + rot - adv)


# ---- stokes_solve -------------------------------------------------------------------------

@pytest.mark.parametrize("nx, ny", [(16, 12), (9, 7), (8, 5), (2, 3)])
def test_stokes_solve_matches_the_numpy_stream_function(rng, nx, ny):
    q = 0.2 * rng.standard_normal((nx, ny, 2))
    p = params_on(nx, ny)
    u = kestrane.stokes_solve(qfield(q), p)
    assert (u.nx, u.ny, u.dx) == (nx, ny, 1.0)
    want = stokes_oracle(q, p.zeta_eff, p.eta)
    np.testing.assert_allclose(grid(u), want, rtol=0, atol=1e-13 * np.abs(want).max())


def test_activity_map_replaces_the_scalar_activity(rng):
    q = 0.2 * rng.standard_normal((10, 6, 2))
    p = params_on(10, 6)
    zeta = rng.uniform(0.5, 3.0, 60)
    p.zeta_field = zeta
    want = stokes_oracle(q, zeta.reshape(10, 6), p.eta)
    np.testing.assert_allclose(grid(kestrane.stokes_solve(qfield(q), p)), want, atol=1e-14)


def test_shear_stress_stripe_drives_a_cosine_flow_along_x():
    nx, ny, eps = 6, 32, 0.05
    j = np.arange(ny)
    q = np.zeros((nx, ny, 2))
    q[..., 1] = eps * np.sin(TWO_PI * j / ny)
    p = params_on(nx, ny, zeta_eff=1.5)
    u = grid(kestrane.stokes_solve(qfield(q), p))
    k = TWO_PI / ny
    # psi = zeta eps sin(k y) / (k^2 eta), u = d psi / dy
    want = 1.5 * eps * np.cos(k * j) / (k * p.eta)
    np.testing.assert_allclose(u[..., 0], np.broadcast_to(want, (nx, ny)), atol=1e-14)
    np.testing.assert_allclose(u[..., 1], 0.0, atol=1e-15)


def test_uniform_field_and_tiny_grids_have_no_flow():
    p = kestrane.ActiveNematicParams.default_test()
    u = kestrane.stokes_solve(kestrane.QField2D.uniform(64, 64, 1.0, 0.3, -0.2), p)
    assert np.abs(u.to_numpy()).max() < 1e-15
    assert kestrane.stokes_solve(kestrane.QField2D.uniform(1, 1, 1.0, 0.3, 0.1), p).to_numpy().tolist() == [[0.0, 0.0]]
    empty = kestrane.stokes_solve(kestrane.QField2D.zeros(0, 4, 1.0), p)
    assert empty.to_numpy().shape == (0, 2)


def test_non_finite_viscosity_gives_non_finite_flow_not_an_error(rng):
    q = qfield(0.1 * rng.standard_normal((8, 8, 2)))
    p = kestrane.ActiveNematicParams(8, 8, 1.0, 0.01, 1.0, 1.0, 2.0, float("nan"), -0.5, 4.5,
                                     0.7, 0.5, 1.0, 5.0)
    assert np.isnan(kestrane.stokes_solve(q, p).to_numpy()).all()


def test_activity_map_shorter_than_the_field_is_an_internal_failure(rng):
    p = params_on(4, 4)
    p.zeta_field = np.ones(16)
    q = qfield(0.1 * rng.standard_normal((8, 8, 2)))
    text = internal_failure_text(lambda: kestrane.stokes_solve(q, p))
    assert "zeta_field" in text and "16" in text and "64" in text
    # A run checks the map against its grid before any step.
    run_p = params_on(4, 4, zeta_field=np.ones(16))
    run_p.nx = run_p.ny = 8  # the grid moved after the map was set
    with pytest.raises(ValueError, match="^invalid parameter: zeta_field length 16 must equal nx\\*ny = 64$"):
        kestrane.run_active_nematic_hydro(q, run_p, 1, 0)
    # A longer map is read up to the field's vertex count.
    small = qfield(0.1 * rng.standard_normal((2, 4, 2)))
    want = stokes_oracle(grid(small), 1.0, p.eta)
    np.testing.assert_allclose(grid(kestrane.stokes_solve(small, p)), want, atol=1e-15)


# ---- run_active_nematic_hydro -------------------------------------------------------------

@pytest.mark.parametrize("nx, ny, dx", [(16, 12, 1.0), (9, 10, 0.7)])
def test_hydro_steps_match_the_numpy_euler_step(rng, nx, ny, dx):
    q = 0.2 * rng.standard_normal((nx, ny, 2))
    p = params_on(nx, ny, dx)
    field = kestrane.QField2D.from_numpy(q.reshape(-1, 2), nx, ny, dx)
    want = q
    for _ in range(3):
        want = hydro_step_oracle(want, p, dx)
    got = grid(kestrane.run_active_nematic_hydro(field, p, 3, 0)[0])
    np.testing.assert_allclose(got, want, rtol=0, atol=1e-13 * np.abs(want).max())


def test_without_activity_the_run_is_the_euler_stepped_relaxation(rng):
    q = 0.2 * rng.standard_normal((12, 10, 2))
    p = params_on(12, 10, zeta_eff=0.0)
    # Bit for bit: zero flow adds nothing, and H is formed in the dry step's order.
    want = q + p.dt * (p.gamma_r * molecular(q, p))
    got = grid(kestrane.run_active_nematic_hydro(qfield(q), p, 1, 0)[0])
    np.testing.assert_array_equal(got, want)


def test_hydro_run_shares_snapshot_times_and_noise_with_the_dry_run(rng):
    p = params_on(16, 16, noise_amp=0.05)
    q0 = qfield(0.1 * rng.standard_normal((16, 16, 2)))
    before = q0.to_numpy()
    hq, hs = kestrane.run_active_nematic_hydro(q0, p, 10, 3)
    dq, ds = kestrane.run_dry_active_nematic(q0, p, 10, 3)
    assert [s.time for s in hs] == [s.time for s in ds] == pytest.approx([0, 0.03, 0.06, 0.09])
    assert type(hs[0]) is kestrane.SnapStats and hs[0].n_defects == ds[0].n_defects
    assert not np.array_equal(hq.to_numpy(), dq.to_numpy())
    # Same arguments, same noise: bit-identical; the arguments are left alone.
    np.testing.assert_array_equal(kestrane.run_active_nematic_hydro(q0, p, 10, 3)[0].to_numpy(), hq.to_numpy())
    np.testing.assert_array_equal(q0.to_numpy(), before)
    # The noise increment of one step is the dry run's: same key, same stream.
    p.zeta_eff = 0.0
    increments = []
    for run in (kestrane.run_active_nematic_hydro, kestrane.run_dry_active_nematic):
        p.noise_amp = 0.05
        noisy = grid(run(q0, p, 1, 0)[0])
        p.noise_amp = 0.0
        increments.append(noisy - grid(run(q0, p, 1, 0)[0]))
    assert np.abs(increments[0]).max() > 1e-3
    np.testing.assert_allclose(increments[0], increments[1], rtol=0, atol=1e-15)


def test_hydro_run_cadence_and_docstrings():
    p = kestrane.ActiveNematicParams.default_test()
    q0 = kestrane.QField2D.random_perturbation(64, 64, 1.0, 0.01, 1)
    q, stats = kestrane.run_active_nematic_hydro(q0, p, 0, 1)
    np.testing.assert_array_equal(q.to_numpy(), q0.to_numpy())
    assert len(stats) == 1 and stats[0].time == 0.0
    assert kestrane.run_active_nematic_hydro(q0, p, 2, 0)[1] == []
    doc = kestrane.run_active_nematic_hydro.__doc__
    assert doc.startswith("Run Component 1 with full hydrodynamic flow coupling (spectral Stokes).")
    assert "Returns `(QField2D, list[SnapStats])`." in doc.split("\n\n")
    assert kestrane.stokes_solve.__doc__.startswith(
        "Solve the 2D incompressible Stokes equation for the active velocity field.")
