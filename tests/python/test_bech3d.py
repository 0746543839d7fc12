"""run_bech_3d: the coupled step seen through its snapshot files, stats.json, failures, Ctrl-C."""

import os
import signal
import subprocess
import time

import numpy as np
import pytest

import kestrane
from test_run3d import snapshot_times, stats_file_matches, written_times

P3, Q3, S3 = kestrane.ActiveNematicParams3D, kestrane.QField3D, kestrane.ScalarField3D
run = kestrane.run_bech_3d
TWO_PI = 6.283185307179586


NAMES = ("nx ny nz dx dt k_r gamma_r zeta_eff eta a_landau c_landau b_landau lambda_ k_l gamma_l "
         "xi_l chi_ms kappa_ch a_ch b_ch m_l chi_a b0 omega_b noise_amp").split()


def params(nx=4, ny=None, nz=None, **changes):
    """The default test set on an nx x ny x nz grid, with `changes`."""
    base = P3.default_test()
    values = {name: getattr(base, name) for name in NAMES}
    values.update(nx=nx, ny=ny if ny is not None else nx, nz=nz if nz is not None else nx)
    values.update(changes)
    return P3(**values)


def q_field(arr, dx=1.0):
    nx, ny, nz, _ = arr.shape
    return Q3.from_numpy(arr.reshape(-1, 5).copy(), nx, ny, nz, dx)


def phi_field(arr, dx=1.0):
    return S3.from_numpy(arr.reshape(-1).copy(), *arr.shape, dx)


def one_step(tmp_path, q, phi, p):
    """One step with a snapshot: (q, phi, vel) as read back from the three files."""
    run(q, phi, p, 1, 1, str(tmp_path), False)
    return tuple(np.load(tmp_path / f"{name}_000000.npy") for name in ("q", "phi", "vel"))


# ---- an independent NumPy derivation of the two spectral solves ----

def symbols(shape, dx):
    ks = []
    for axis, n in enumerate(shape):
        m = np.arange(n)
        s = np.where(m <= n // 2, m, m - n)
        k = np.sin(TWO_PI * s / n) / dx
        ks.append(k.reshape([-1 if a == axis else 1 for a in range(3)]))
    return ks


def stokes_oracle(q, zeta, eta, dx):
    full = np.zeros(q.shape[:3] + (3, 3))
    for c, (a, b) in enumerate([(0, 0), (0, 1), (0, 2), (1, 1), (1, 2)]):
        full[..., a, b] = full[..., b, a] = q[..., c]
    full[..., 2, 2] = -(q[..., 0] + q[..., 3])
    div = sum((np.roll(full[..., b, :], -1, b) - np.roll(full[..., b, :], 1, b)) / (2 * dx)
              for b in range(3))
    f_hat = np.fft.fftn(-zeta * div, axes=(0, 1, 2))
    k = np.stack(np.broadcast_arrays(*symbols(q.shape[:3], dx)), axis=-1)
    k2 = (k * k).sum(-1, keepdims=True)
    safe = np.where(k2 < 1e-14, 1.0, k2)
    u_hat = (f_hat - k * (k * f_hat).sum(-1, keepdims=True) / safe) / (eta * safe)
    u_hat[(k2 < 1e-14)[..., 0]] = 0
    return np.fft.ifftn(u_hat, axes=(0, 1, 2)).real


def ch_oracle(phi, q, p):
    tq2 = ((q[..., 0] + q[..., 3]) ** 2 + q[..., 0] ** 2 + q[..., 3] ** 2
           + 2 * (q[..., 1] ** 2 + q[..., 2] ** 2 + q[..., 4] ** 2))
    n = p.m_l * (p.b_ch * phi ** 3 + p.a_ch * phi - p.chi_ms * tq2)
    kx, ky, kz = symbols(phi.shape, p.dx)
    k2 = kx * kx + ky * ky + kz * kz
    k4 = k2 * k2
    drive = -k2 * np.fft.fftn(n)
    phi_hat = np.fft.fftn(phi)
    explicit = k4 < 1e-14
    lin = np.where(explicit, -1.0, -p.m_l * p.kappa_ch * k4)
    e = np.exp(lin * p.dt)
    new = np.where(explicit, phi_hat + p.dt * drive, e * phi_hat + (e - 1) / lin * drive)
    return np.fft.ifftn(new).real


# ---- the stated examples ----

def test_flow_of_a_q12_sine(tmp_path):
    i = np.arange(8)
    q = np.zeros((8, 4, 2, 5))
    q[..., 1] = (0.1 * np.sin(TWO_PI * i / 8))[:, None, None]
    _, _, vel = one_step(tmp_path, q_field(q), S3.zeros(8, 4, 2, 1.0), params(8, 4, 2))
    assert vel.shape == (8, 4, 2, 3)
    np.testing.assert_allclose(vel[..., [0, 2]], 0.0, atol=1e-16)
    uy = -(2 * 0.1 / np.sin(TWO_PI / 8)) * np.cos(TWO_PI * i / 8)
    np.testing.assert_allclose(vel[..., 1], np.broadcast_to(uy[:, None, None], (8, 4, 2)),
                               rtol=1e-14, atol=1e-16)
    assert vel[0, 0, 0, 1] == pytest.approx(-0.28284271247461906, rel=1e-15)
    assert vel[1, 0, 0, 1] == pytest.approx(-0.2, rel=1e-15)


def test_single_mode_cahn_hilliard_factor(tmp_path):
    i = np.arange(8)
    wave = np.cos(TWO_PI * i / 8)[:, None, None] * np.ones((8, 2, 2))
    # b_ch must be positive: with phi0 = 0 and a tiny amplitude the cubic term is below rounding.
    eps = 1e-8
    p = params(8, 2, 2, chi_ms=0.0, b_ch=1.0, dt=0.01, m_l=0.1, kappa_ch=1.0, a_ch=1.0)
    _, phi, _ = one_step(tmp_path, Q3.zeros(8, 2, 2, 1.0), phi_field(eps * wave), p)
    k2 = np.sin(TWO_PI / 8) ** 2
    e = np.exp(-0.1 * k2 * k2 * 0.01)
    f = e + (e - 1) / k2
    assert f == pytest.approx(0.9992500937421881, rel=1e-15)
    np.testing.assert_allclose(phi[..., 0], eps * f * wave, rtol=0, atol=eps * 1e-14)


def test_uniform_fields_give_no_flow_and_stay_uniform(tmp_path):
    q0 = Q3.uniform(4, 4, 4, 1.0, 0.4, 0.1, 0.0, -0.2, 0.05)
    q, phi, vel = one_step(tmp_path, q0, S3.uniform(4, 4, 4, 1.0, 0.25), params(chi_ms=0.0))
    assert not vel.any()
    assert np.all(phi == phi.flat[0]) and phi.flat[0] == pytest.approx(0.25, rel=1e-15)
    assert np.all(q == q[0, 0, 0])


def test_one_step_against_a_numpy_derivation(tmp_path):
    rng = np.random.default_rng(3)
    q = 0.2 * rng.standard_normal((6, 5, 4, 5))
    phi = 0.1 + 0.3 * rng.standard_normal((6, 5, 4))
    p = params(6, 5, 4, dx=0.7, zeta_eff=1.3, eta=0.8, b_ch=0.5, chi_ms=0.7)
    q_new, phi_new, vel = one_step(tmp_path, q_field(q, 0.7), phi_field(phi, 0.7), p)
    np.testing.assert_allclose(vel, stokes_oracle(q, 1.3, 0.8, 0.7), rtol=0, atol=1e-14)
    # phi steps with the tensor after its update.
    np.testing.assert_allclose(phi_new[..., 0], ch_oracle(phi, q_new, p), rtol=0, atol=1e-14)


def test_mean_phi_is_conserved(tmp_path):
    rng = np.random.default_rng(5)
    phi0 = 0.2 + 0.3 * rng.standard_normal((6, 6, 6))
    q0 = Q3.random_perturbation(6, 6, 6, 1.0, 0.2, 9)
    _, phi, stats = run(q0, phi_field(phi0), params(6, noise_amp=0.05), 20, 5, str(tmp_path), False)
    assert [s.mean_phi for s in stats] == pytest.approx([phi0.mean()] * 4, abs=1e-14)
    assert phi.mean() == pytest.approx(phi0.mean(), abs=1e-14)


def test_noise_of_one_step_from_zero(tmp_path):
    p = params(noise_amp=1.0, dt=0.01)
    q, _, vel = one_step(tmp_path, Q3.zeros(4, 4, 4, 1.0), S3.zeros(4, 4, 4, 1.0), p)
    assert not vel.any()
    expected = 0.1 * np.array([-0.2792008618043816, -0.10758155565421845, -1.0860531250351255,
                               -0.7161631257998771, 1.4859450500291524])
    np.testing.assert_allclose(q[0, 0, 0], expected, rtol=1e-13)


def test_without_activity_the_tensor_takes_the_dry_update(tmp_path):
    q0 = Q3.random_perturbation(5, 5, 5, 1.0, 0.2, 4)
    p = params(5, zeta_eff=0.0)
    q, _, _ = run(q0, S3.uniform(5, 5, 5, 1.0, 0.1), p, 3, 0, str(tmp_path), False)
    dry, _ = kestrane.run_dry_active_nematic_3d(q0, p, 3, 0, str(tmp_path), False)
    np.testing.assert_allclose(q.q, dry.q, rtol=0, atol=1e-15)


# ---- the run: files, records, reproducibility ----

def test_cadence_files_stats_and_reproducibility(tmp_path):
    p = params(noise_amp=0.1)
    q0 = Q3.random_perturbation(4, 4, 4, 1.0, 0.1, 7)
    phi0 = S3.uniform(4, 4, 4, 1.0, 0.2)
    before = (q0.q, phi0.phi)
    q, phi, stats = run(q0, phi0, p, 250, 100, str(tmp_path), True)
    assert np.array_equal(q0.q, before[0]) and np.array_equal(phi0.phi, before[1])
    assert sorted(os.listdir(tmp_path)) == sorted(
        [f"{k}_{s:06}.npy" for k in ("q", "phi", "vel") for s in (99, 199)] + ["stats.json"])
    headers = {k: (tmp_path / f"{k}_000199.npy").read_bytes()[10:128] for k in ("q", "phi", "vel")}
    assert b"'shape': (4, 4, 4, 5), }" in headers["q"]
    assert b"'shape': (4, 4, 4, 1), }" in headers["phi"]
    assert b"'shape': (4, 4, 4, 3), }" in headers["vel"]
    assert np.load(tmp_path / "phi_000199.npy").shape == (4, 4, 4, 1)

    assert [s.time for s in stats] == [100 * p.dt, 200 * p.dt]
    assert all(isinstance(s, kestrane.BechStats3D) for s in stats)
    assert stats[1].mean_phi == pytest.approx(phi.mean(), abs=1e-14)
    assert stats_file_matches(tmp_path / "stats.json", stats, [
        "time", "mean_s", "biaxiality_p", "mean_phi", "n_disclination_lines",
        "total_line_length", "mean_line_curvature", "n_events"])
    assert repr(stats[0]).startswith(f"BechStats3D(time=1.0000, mean_s={stats[0].mean_s:.4f}, "
                                     f"mean_phi={stats[0].mean_phi:.4f}, n_disclination_lines=")

    q2, phi2, stats2 = run(q0, phi0, p, 250, 100, str(tmp_path), True)
    assert np.array_equal(q.q, q2.q) and np.array_equal(phi.phi, phi2.phi)
    # The noise key is not the dry run's: the two part at the first step already.
    one, _, _ = run(Q3.zeros(4, 4, 4, 1.0), phi0, p, 1, 0, str(tmp_path), False)
    dry, _ = kestrane.run_dry_active_nematic_3d(Q3.zeros(4, 4, 4, 1.0), p, 1, 0, str(tmp_path), False)
    assert not np.allclose(one.q, dry.q)


def test_grids_other_than_the_parameters_are_refused(tmp_path):
    q4, phi4 = Q3.zeros(4, 4, 4, 1.0), S3.zeros(4, 4, 4, 1.0)
    with pytest.raises(ValueError, match=r"q_init .*4 x 4 x 4.*4 x 4 x 6"):
        run(q4, S3.zeros(4, 4, 6, 1.0), params(4, 4, 6), 1, 1, str(tmp_path), False)
    with pytest.raises(ValueError, match=r"phi_init .*4 x 4 x 6.*4 x 4 x 4"):
        run(q4, S3.zeros(4, 4, 6, 1.0), params(), 1, 1, str(tmp_path), False)
    with pytest.raises(TypeError, match="^argument 'phi_init': "):
        run(q4, q4, params(), 1, 1, str(tmp_path), False)
    assert os.listdir(tmp_path) == []
    run(q4, phi4, params(), 0, 1, str(tmp_path), False)
    assert os.listdir(tmp_path) == ["stats.json"]


def test_write_failures_warn_and_the_run_goes_on(tmp_path, capfd):
    (tmp_path / "stats.json").mkdir()
    (tmp_path / "phi_000000.npy").mkdir()
    _, _, stats = run(Q3.zeros(4, 4, 4, 1.0), S3.zeros(4, 4, 4, 1.0), params(), 2, 1,
                      str(tmp_path), False)
    assert len(stats) == 2 and (tmp_path / "vel_000000.npy").exists()
    lines = capfd.readouterr().err.splitlines()
    assert [line.split(": ")[0] + ": " + line.split(": ")[1] for line in lines] == [
        f"[runner_3d] warn: failed to write {tmp_path / 'phi_000000.npy'}",
        f"[runner_3d] warn: failed to write {tmp_path / 'stats.json'}"]


@pytest.fixture
def _sigint_raises():
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


def test_ctrl_c_stops_between_steps(tmp_path, _sigint_raises):
    q0 = Q3.random_perturbation(8, 8, 8, 1.0, 0.01, 5)
    phi0 = S3.uniform(8, 8, 8, 1.0, 0.1)
    first = tmp_path / "vel_000019.npy"
    sender = subprocess.Popen(["sh", "-c", f"for t in $(seq 400); do [ -e '{first}' ] && break; "
                                           f"sleep 0.05; done; sleep 0.1; kill -INT {os.getpid()}"])
    start = time.monotonic()
    try:
        with pytest.raises(KeyboardInterrupt):
            run(q0, phi0, params(8), 10**8, 20, str(tmp_path), False)
    finally:
        sender.wait()
    assert time.monotonic() - start < 30.0
    names = os.listdir(tmp_path)
    assert "q_000019.npy" in names
    assert written_times(tmp_path) == snapshot_times(names, params(8).dt)


# ---- seeds: chained seeded runs equal one run, the dry and the coupled run alike ----

def _dry3(q, phi, p, n, out_dir, **kw):
    return kestrane.run_dry_active_nematic_3d(q, p, n, 2, out_dir, False, **kw)


def _bech3(q, phi, p, n, out_dir, **kw):
    return run(q, phi, p, n, 2, out_dir, False, **kw)


def _values(field):
    return field.q if isinstance(field, Q3) else field.phi


@pytest.mark.parametrize("go", [_dry3, _bech3], ids=["dry", "bech"])
def test_chained_seeded_runs_equal_one_run(tmp_path, go):
    p = params(4, noise_amp=0.05)
    q0 = Q3.random_perturbation(4, 4, 4, 1.0, 0.1, 3)
    phi0 = S3.uniform(4, 4, 4, 1.0, 0.1)
    whole = go(q0, phi0, p, 5, str(tmp_path), seed=9)
    first = go(q0, phi0, p, 3, str(tmp_path), seed=9)
    phi_mid = first[1] if go is _bech3 else phi0
    parts = go(first[0], phi_mid, p, 2, str(tmp_path), seed=9, start_step=3)
    for a, b in zip(parts[:-1], whole[:-1]):
        assert np.array_equal(_values(a), _values(b))
    assert [s.mean_s for s in first[-1] + parts[-1]] == [s.mean_s for s in whole[-1]]
    # Another seed is other noise, None the documented one.
    other = go(q0, phi0, p, 5, str(tmp_path), seed=10)
    plain = go(q0, phi0, p, 5, str(tmp_path))
    assert not np.array_equal(other[0].q, whole[0].q)
    assert not np.array_equal(plain[0].q, whole[0].q)
    assert np.array_equal(go(q0, phi0, p, 5, str(tmp_path), seed=None)[0].q, plain[0].q)
