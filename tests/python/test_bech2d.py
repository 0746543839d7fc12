"""The lipid model: the K0 transfer map, the ETD1 Cahn-Hilliard step and the coupled run."""

import math

import numpy as np
import pytest

import kestrane
from failures import internal_failure_text

TWO_PI = 6.283185307179586


def qfield(values, dx=1.0):
    nx, ny = values.shape[:2]
    return kestrane.QField2D.from_numpy(values.reshape(-1, 2), nx, ny, dx)


def scalar(values, dx=1.0):
    nx, ny = values.shape
    return kestrane.ScalarField2D.from_numpy(values.ravel(), nx, ny, dx)


def grid(field):
    a = field.to_numpy()
    return a.reshape(field.nx, field.ny, *a.shape[1:])


def params(nx=64, ny=64, **kw):
    args = dict(nx=nx, ny=ny, dx=1.0, dt=0.01, k_r=1.0, gamma_r=1.0, zeta_eff=2.0, eta=1.0,
                a_landau=-0.5, c_landau=4.5, lambda_=0.7, k_l=0.5, gamma_l=1.0, xi_l=5.0)
    args.update(kw)
    return kestrane.ActiveNematicParams(**args)


# ---- NumPy oracles ------------------------------------------------------------------------

def k0(x):
    """K0 by the Abramowitz-Stegun polynomials, written term by term."""
    if x <= 2.0:
        t, y = x / 3.75, x / 2.0
        i0 = (1 + 3.5156229 * t**2 + 3.0899424 * t**4 + 1.2067492 * t**6 + 0.2659732 * t**8
              + 0.0360768 * t**10 + 0.0045813 * t**12)
        return (-0.57721566 + 0.42278420 * y**2 + 0.23069756 * y**4 + 0.03488590 * y**6
                + 0.00262698 * y**8 + 0.00010750 * y**10 + 0.0000074 * y**12) - i0 * math.log(y)
    z = 2.0 / x
    return (math.exp(-x) / math.sqrt(x)) * (
        1.25331414 - 0.07832358 * z + 0.02189568 * z**2 - 0.01062446 * z**3
        + 0.00587872 * z**4 - 0.0025154 * z**5 + 0.00053208 * z**6)


def k0_window_sum(q, xi, dx):
    nx, ny = q.shape[:2]
    r = min(math.ceil(6 * xi / dx), nx // 2, ny // 2)
    out = np.zeros_like(q)
    for k in range(-r, r):
        for l in range(-r, r):
            dist = math.hypot(k * dx, l * dx)
            if dist >= 0.5 * dx:
                out += k0(dist / xi) * np.roll(np.roll(q, -k, 0), -l, 1)
    return out * dx * dx / (TWO_PI * xi * xi)


def wavenumbers(n, dx):
    s = np.arange(n)
    return (np.where(s > n // 2, s - n, s) * TWO_PI) / (n * dx)


def ch_oracle(phi, q_lip, v, p, dx=1.0):
    n = p.b_ch * phi**3 - 2 * p.chi_ms * (q_lip[..., 0] ** 2 + q_lip[..., 1] ** 2)
    roll = lambda f, di, dj: np.roll(np.roll(f, -di, 0), -dj, 1)
    lap = (roll(n, 1, 0) + roll(n, -1, 0) + roll(n, 0, 1) + roll(n, 0, -1) - 4 * n) / dx**2
    vx, vy = v[..., 0], v[..., 1]
    dfx = np.where(vx >= 0, phi - roll(phi, -1, 0), roll(phi, 1, 0) - phi)
    dfy = np.where(vy >= 0, phi - roll(phi, 0, -1), roll(phi, 0, 1) - phi)
    e = p.m_l * lap - (dfx * vx + dfy * vy) / dx
    kx = wavenumbers(phi.shape[0], dx)[:, None]
    ky = wavenumbers(phi.shape[1], dx)[None, :]
    k2 = kx**2 + ky**2
    lin = -p.m_l * (p.a_ch * k2 + p.kappa_ch * k2**2)
    with np.errstate(divide="ignore", invalid="ignore"):
        c = np.where(np.abs(p.dt * lin) < 1e-10, p.dt, np.expm1(p.dt * lin) / lin)
    new = np.exp(p.dt * lin) * np.fft.fft2(phi) + c * np.fft.fft2(e)
    new[0, 0] = np.fft.fft2(phi)[0, 0]
    return np.fft.ifft2(new).real


# ---- k0_convolution -----------------------------------------------------------------------

def test_uniform_field_is_scaled_by_the_kernel_mass_without_its_centre():
    p = params(xi_l=1.0)
    out = grid(kestrane.k0_convolution(kestrane.QField2D.uniform(64, 64, 1.0, 0.3, 0.0), p))
    w = sum(k0(math.hypot(k, l)) for k in range(-6, 6) for l in range(-6, 6) if (k, l) != (0, 0))
    w /= TWO_PI
    assert 0.5 < w < 1.0
    np.testing.assert_allclose(out[..., 0], 0.3 * w, rtol=1e-12)
    np.testing.assert_allclose(out[..., 1], 0.0, atol=1e-16)


@pytest.mark.parametrize("nx, ny, xi, dx", [
    (20, 16, 1.5, 1.0),   # window 18 x 16 cells after the cap at ny/2
    (15, 11, 0.4, 1.0),   # R = 3: a small window
    (12, 12, 0.9, 0.6),   # R = 6 = nx/2: the window spans the grid
])
def test_transfer_map_matches_the_window_sum(rng, nx, ny, xi, dx):
    q = rng.standard_normal((nx, ny, 2))
    p = params(nx, ny, xi_l=xi)
    want = k0_window_sum(q, xi, dx)
    got = grid(kestrane.k0_convolution(qfield(q, dx), p))
    assert got.shape == (nx, ny, 2)
    np.testing.assert_allclose(got, want, rtol=0, atol=1e-12 * np.abs(want).max())


def test_transfer_map_degenerate_grids_and_lengths():
    q = kestrane.QField2D.uniform(1, 8, 1.0, 0.3, 0.2)
    assert not grid(kestrane.k0_convolution(q, params())).any()  # nx < 2: R = 0
    q = kestrane.QField2D.uniform(8, 8, 1.0, 0.3, 0.2)
    assert np.isnan(grid(kestrane.k0_convolution(q, params(xi_l=float("nan"))))).all()


# ---- ch_step_etd --------------------------------------------------------------------------

def flow_on(q):
    return kestrane.stokes_solve(q, params(q.nx, q.ny))


def test_ch_step_matches_the_numpy_etd1_step(rng):
    nx, ny = 12, 10
    phi = rng.standard_normal((nx, ny))
    q = qfield(0.3 * rng.standard_normal((nx, ny, 2)))
    v = flow_on(q)
    p = params(nx, ny, chi_ms=0.7, kappa_ch=0.8, a_ch=1.3, b_ch=0.9, m_l=0.2)
    p.dt = 0.05
    got = grid(kestrane.ch_step_etd(scalar(phi), q, v, p))
    want = ch_oracle(phi, grid(q), grid(v), p)
    np.testing.assert_allclose(got, want, rtol=0, atol=1e-13 * np.abs(want).max())
    assert abs(got.mean() - phi.mean()) < 1e-15


def test_uniform_phi_without_order_or_flow_is_unchanged():
    phi = kestrane.ScalarField2D.uniform(16, 16, 1.0, 0.4)
    zero_q = kestrane.QField2D.zeros(16, 16, 1.0)
    out = kestrane.ch_step_etd(phi, zero_q, flow_on(zero_q), params(16, 16))
    np.testing.assert_allclose(out.to_numpy(), 0.4, rtol=0, atol=1e-15)


@pytest.mark.parametrize("dt", [0.1, 1e-12])  # the second takes the small-z series
def test_single_mode_decays_by_the_linear_factor(dt):
    nx, ny, eps, dx = 32, 8, 0.01, 0.5
    i = np.arange(nx)[:, None]
    phi = np.broadcast_to(eps * np.cos(TWO_PI * i / nx), (nx, ny)).copy()
    p = params(nx, ny, a_ch=0.8, kappa_ch=1.7, m_l=0.3)
    p.b_ch = p.chi_ms = 0.0
    p.dt = dt
    zero_q = kestrane.QField2D.zeros(nx, ny, dx)
    out = grid(kestrane.ch_step_etd(scalar(phi, dx), zero_q, flow_on(zero_q), p))
    k = TWO_PI / (nx * dx)
    factor = math.exp(-dt * 0.3 * (0.8 * k**2 + 1.7 * k**4))
    np.testing.assert_allclose(out, phi * factor, rtol=0, atol=1e-15)


def test_ch_step_refuses_fields_on_other_grids(rng):
    phi = scalar(rng.standard_normal((8, 6)))
    q = qfield(0.1 * rng.standard_normal((8, 6, 2)))
    other = qfield(0.1 * rng.standard_normal((6, 8, 2)))
    text = internal_failure_text(lambda: kestrane.ch_step_etd(phi, q, flow_on(other), params(8, 6)))
    assert "6x8" in text and "8x6" in text
    small = qfield(0.1 * rng.standard_normal((4, 6, 2)))
    assert "Q_lip" in internal_failure_text(
        lambda: kestrane.ch_step_etd(phi, small, flow_on(q), params(8, 6)))


# ---- run_bech and BechStats ---------------------------------------------------------------

def test_coupled_run_is_the_composition_of_its_pieces(rng):
    nx, ny = 16, 12
    p = params(nx, ny, xi_l=1.2, chi_ms=0.8)
    q0 = qfield(0.2 * rng.standard_normal((nx, ny, 2)))
    phi0 = scalar(0.3 * rng.standard_normal((nx, ny)))
    before = (q0.to_numpy(), phi0.to_numpy())
    q, phi = q0, phi0
    for _ in range(3):
        u = kestrane.stokes_solve(q, p)  # the flow of the Q before its update
        q = kestrane.run_active_nematic_hydro(q, p, 1, 0)[0]
        phi = kestrane.ch_step_etd(phi, kestrane.k0_convolution(q, p), u, p)
    rq, rphi, stats = kestrane.run_bech(q0, phi0, p, 3, 0)
    np.testing.assert_array_equal(rq.to_numpy(), q.to_numpy())
    np.testing.assert_array_equal(rphi.to_numpy(), phi.to_numpy())
    assert stats == []
    np.testing.assert_array_equal(q0.to_numpy(), before[0])
    np.testing.assert_array_equal(phi0.to_numpy(), before[1])


def test_bech_statistics_and_repr(rng):
    p = params(16, 16, noise_amp=0.01)
    q0 = qfield(0.2 * rng.standard_normal((16, 16, 2)))
    phi0 = scalar(0.5 + 0.1 * rng.standard_normal((16, 16)))
    q, phi, stats = kestrane.run_bech(q0, phi0, p, 4, 2)
    assert [s.time for s in stats] == pytest.approx([0.0, 0.02, 0.04])
    first, last = stats[0], stats[-1]
    dry = kestrane.run_dry_active_nematic(q0, p, 0, 1)[1][0]
    assert (first.mean_s, first.n_defects, first.n_plus, first.n_minus, first.defect_density) == (
        dry.mean_s, dry.n_defects, dry.n_plus, dry.n_minus, dry.defect_density)
    assert first.mean_phi == phi0.mean_value() and first.phi_variance == phi0.variance()
    assert first.mean_grad_phi_sq == phi0.mean_gradient_sq()
    assert last.mean_phi == pytest.approx(first.mean_phi, abs=1e-14)
    assert last.mean_phi == pytest.approx(phi.mean_value(), abs=1e-15)
    assert repr(first) == (f"BechStats(t=0.000, <S>={first.mean_s:.4f}, n_def={first.n_defects}, "
                           f"<φ>={first.mean_phi:.4f}, Var[φ]={first.phi_variance:.4e})"
                           .replace("e-0", "e-"))
    with pytest.raises(AttributeError):
        first.mean_phi = 1.0


def test_run_bech_refuses_phi_on_another_grid(rng):
    q0 = qfield(0.1 * rng.standard_normal((8, 8, 2)))
    phi0 = scalar(rng.standard_normal((8, 4)))
    # Refused before any step, even a run of none.
    for n_steps in (1, 0):
        with pytest.raises(ValueError) as info:
            kestrane.run_bech(q0, phi0, params(8, 8), n_steps, 1)
        assert str(info.value) == "invalid parameter: phi_init is on a 8 x 4 grid but params describe a 8 x 8 grid"


def test_bech_docstrings():
    assert kestrane.k0_convolution.__doc__.splitlines()[-1] == "Apply the K₀ transfer map Q_lip = M_SM(Q_rot)."
    assert kestrane.ch_step_etd.__doc__.splitlines()[-4:] == [
        "Advance the CH field by one ETD1 step.", "",
        "Useful for custom time-loop control from Python (e.g., alternating",
        "parameter sweeps or checkpointing at non-uniform intervals)."]
    doc = kestrane.run_bech.__doc__
    assert "Run the full Beris-Edwards-Cahn-Hilliard (BECH) simulation." in doc
    assert "Returns `(QField2D, ScalarField2D, list[BechStats])`." in doc.split("\n\n")
    assert kestrane.BechStats.__doc__ == "Per-snapshot statistics from a BECH (full two-field) simulation run."
