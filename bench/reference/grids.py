"""NumPy/SciPy references of the periodic grid kernels, 2D and 3D.

Plain, vectorised NumPy with no loops over grid points: what a scientist would write instead
of calling the library. Each function computes the quantity of the library operation its
docstring names, so the two are compared value for value and timed side by side.

Array layouts are the library's NumPy exports reshaped to grid form:

* 2D Q field      (nx, ny, 2)     components (q1, q2) = (Qxx, Qxy)
* 2D scalar       (nx, ny)
* 2D velocity     (nx, ny, 2)     (ux, uy)
* 3D Q field      (nx, ny, nz, 5) components (q11, q12, q13, q22, q23)
* 3D scalar       (nx, ny, nz)
* 3D velocity     (nx, ny, nz, 3) (ux, uy, uz)

Parameters are plain dicts keyed by the constructor argument names of ActiveNematicParams /
ActiveNematicParams3D; params_2d() and params_3d() give the default test sets.
"""

import math

import numpy as np

TWO_PI = 6.283185307179586
# --------------------------------------------------------------------------
# Parameter sets
# --------------------------------------------------------------------------

def params_2d(**overrides):
    """The 2D default test parameter set, as a dict; keywords override entries."""
    p = dict(nx=64, ny=64, dx=1.0, dt=0.01, k_r=1.0, gamma_r=1.0, zeta_eff=2.0,
             eta=1.0, a_landau=-0.5, c_landau=4.5, lambda_=0.7, k_l=0.5,
             gamma_l=1.0, xi_l=5.0, noise_amp=0.0, chi_ms=0.5, kappa_ch=1.0,
             a_ch=1.0, b_ch=1.0, m_l=0.1)
    p.update(overrides)
    return p


def params_3d(**overrides):
    """The 3D default test parameter set, as a dict; keywords override entries."""
    p = dict(nx=16, ny=16, nz=16, dx=1.0, dt=0.01, k_r=1.0, gamma_r=1.0,
             zeta_eff=2.0, eta=1.0, a_landau=-0.5, c_landau=4.5, b_landau=0.0,
             lambda_=0.95, k_l=0.5, gamma_l=1.0, xi_l=5.0, chi_ms=0.5,
             kappa_ch=1.0, a_ch=1.0, b_ch=1.0, m_l=0.1, chi_a=0.0, b0=1.0,
             omega_b=1.0, noise_amp=0.0, epsilon_a=0.0, e0=0.0, omega_e=0.0)
    p.update(overrides)
    return p


# --------------------------------------------------------------------------
# 2D periodic grid: finite differences
# --------------------------------------------------------------------------

def _next(f, axis):
    """f at the +1 neighbour along `axis` (periodic)."""
    return np.roll(f, -1, axis)


def _prev(f, axis):
    """f at the -1 neighbour along `axis` (periodic)."""
    return np.roll(f, 1, axis)


def laplacian_2d(f, dx):
    """Five-point periodic Laplacian over the first two axes."""
    return (((_next(f, 0) + _prev(f, 0)) + _next(f, 1)) + _prev(f, 1) - 4.0 * f) / (dx * dx)


def molecular_field_2d(q, p):
    """H = k_r lap Q - a' Q - c' |q|^2 Q with a' = 2 a_eff and c' = 4 c_landau."""
    a1 = 2.0 * (p["zeta_eff"] * -0.5 + p["a_landau"])
    c1 = 4.0 * p["c_landau"]
    mag2 = q[..., 0] ** 2 + q[..., 1] ** 2
    return p["k_r"] * laplacian_2d(q, p["dx"]) - a1 * q - q * (mag2 * c1)[..., None]


def _check_no_noise(p):
    """The peers have no thermal noise."""
    if p["noise_amp"] > 0:
        raise NotImplementedError("the peers have no thermal noise; set noise_amp = 0")


def dry_run_2d(q, p, n_steps):
    """Peer of run_dry_active_nematic (no noise, no snapshots).

    Classical RK4 of dQ/dt = gamma_r H(Q); returns the field after n_steps.
    """
    _check_no_noise(p)
    g, dt = p["gamma_r"], p["dt"]
    q = np.array(q, dtype=float)
    for _ in range(n_steps):
        k1 = g * molecular_field_2d(q, p)
        k2 = g * molecular_field_2d(q + (0.5 * dt) * k1, p)
        k3 = g * molecular_field_2d(q + (0.5 * dt) * k2, p)
        k4 = g * molecular_field_2d(q + dt * k3, p)
        q = q + (dt / 6.0) * (((k1 + 2.0 * k2) + 2.0 * k3) + k4)
    return q


# --------------------------------------------------------------------------
# 2D spectral Stokes flow and the hydrodynamic step
# --------------------------------------------------------------------------

def wavenumbers(n, dx):
    """FFT wavenumbers 2 pi s / (n dx), s the signed mode index (n//2 stays positive)."""
    s = np.arange(n)
    s = np.where(s > n // 2, s - n, s)
    return (s * TWO_PI) / (n * dx)


def stokes_solve_2d(q, p):
    """Peer of stokes_solve: active Stokes flow through the stream function.

    psi_hat = (2 kx ky s1_hat + (ky^2 - kx^2) s2_hat) / (k^4 eta) with the
    active stress sigma = zeta Q, and (u, v) = (d psi/dy, -d psi/dx).  Full
    complex FFTs: the real part of the inverse is what the library keeps, and
    at the Nyquist lines it differs from an rfft2/irfft2 round trip.
    """
    nx, ny = q.shape[:2]
    zeta = p.get("zeta_field")
    if zeta is None:
        zeta = p["zeta_eff"]
    else:  # a per-vertex activity map, row-major; entries past the grid are ignored
        zeta = np.asarray(zeta, dtype=float)[: nx * ny].reshape(nx, ny)
    s1 = np.fft.fft2(q[..., 0] * zeta)
    s2 = np.fft.fft2(q[..., 1] * zeta)
    kx = wavenumbers(nx, p["dx"])[:, None]
    ky = wavenumbers(ny, p["dx"])[None, :]
    k2 = kx * kx + ky * ky
    zero = k2 < 1e-14
    denom = np.where(zero, 1.0, (k2 * k2) * p["eta"])
    psi = ((2.0 * kx * ky) * s1 + (ky * ky - kx * kx) * s2) / denom
    psi[zero] = 0.0
    ux = np.fft.ifft2(1j * ky * psi).real
    uy = np.fft.ifft2(-1j * kx * psi).real
    return np.stack([ux, uy], axis=-1)


def upwind_advection_2d(f, u, dx):
    """First-order upwind u . grad f, component-wise for a trailing component axis."""
    if f.ndim == 3:
        ux, uy = u[..., 0:1], u[..., 1:2]
    else:
        ux, uy = u[..., 0], u[..., 1]
    dfx = np.where(ux >= 0, f - _prev(f, 0), _next(f, 0) - f)
    dfy = np.where(uy >= 0, f - _prev(f, 1), _next(f, 1) - f)
    return (dfy / dx) * uy + ux * (dfx / dx)


def rotation_term_2d(q, u, lam, dx):
    """Co-rotation and flow alignment: lambda (div u) Q + omega (-q2, q1)."""
    h = 2.0 * dx
    ux, uy = u[..., 0], u[..., 1]
    gxu = (_next(ux, 0) - _prev(ux, 0)) / h
    gyu = (_next(ux, 1) - _prev(ux, 1)) / h
    gxv = (_next(uy, 0) - _prev(uy, 0)) / h
    gyv = (_next(uy, 1) - _prev(uy, 1)) / h
    omega = ((gxv - gyu) * 0.5) * 2.0
    e = (gxv + gyu) * 0.5
    q1, q2 = q[..., 0], q[..., 1]
    a = gxu * q1 + e * q2
    b = 2.0 * e * q2 + (gxu - gyv) * q1
    s1 = lam * ((a + a) - b) - omega * q2
    s2 = lam * ((gyv + gxu) * q2) + omega * q1
    return np.stack([s1, s2], axis=-1)


def hydro_rate_2d(q, u, p):
    """(gamma_r H + S) - A: relaxation, rotation by the flow and advection."""
    return ((p["gamma_r"] * molecular_field_2d(q, p) + rotation_term_2d(q, u, p["lambda_"], p["dx"]))
            + (-1.0) * upwind_advection_2d(q, u, p["dx"]))


def hydro_step_2d(q, p):
    """One explicit Euler step of the hydrodynamic model (no noise)."""
    _check_no_noise(p)
    u = stokes_solve_2d(q, p)
    return q + p["dt"] * hydro_rate_2d(q, u, p)


def hydro_run_2d(q, p, n_steps):
    """Peer of run_active_nematic_hydro (no noise, no snapshots)."""
    q = np.array(q, dtype=float)
    for _ in range(n_steps):
        q = hydro_step_2d(q, p)
    return q


# --------------------------------------------------------------------------
# 2D K0 transfer map and Cahn-Hilliard step
# --------------------------------------------------------------------------

def bessel_k0(x):
    """K0 by the Abramowitz-Stegun polynomials 9.8.1, 9.8.5 and 9.8.6.

    This is the library's kernel; scipy.special.k0 differs from it by up to
    about 1e-7 relative, which is why the peers do not use it.
    """
    x = np.asarray(x, dtype=float)
    out = np.full(x.shape, np.inf)
    small = (x > 0.0) & (x <= 2.0)
    large = x > 2.0

    xs = x[small]
    t2 = (xs / 3.75) ** 2
    i0 = 1.0 + t2 * (3.5156229 + t2 * (3.0899424 + t2 * (1.2067492 + t2 * (
        0.2659732 + t2 * (0.0360768 + t2 * 0.0045813)))))
    y2 = (xs / 2.0) ** 2
    poly = -0.57721566 + y2 * (0.42278420 + y2 * (0.23069756 + y2 * (0.03488590 + y2 * (
        0.00262698 + y2 * (0.00010750 + y2 * 0.0000074)))))
    out[small] = poly - i0 * np.log(xs / 2.0)

    xl = x[large]
    z = 2.0 / xl
    poly = 1.25331414 + z * (-0.07832358 + z * (0.02189568 + z * (-0.01062446 + z * (
        0.00587872 + z * (-0.0025154 + z * 0.00053208)))))
    out[large] = (np.exp(-xl) / np.sqrt(xl)) * poly
    return out


def _k0_window_radius(xi, dx, nx, ny):
    """R = ceil(6 xi / dx), NaN -> 0, saturating, capped at half the grid."""
    v = 6.0 * xi / dx
    if math.isnan(v):
        r = 0
    elif v >= 2.0 ** 63:
        r = 2 ** 63 - 1
    elif v <= -(2.0 ** 63):
        r = -(2 ** 63)
    else:
        r = math.ceil(v)
    return min(r, nx // 2, ny // 2)


def _k0_scale(xi, dx):
    """dx^2 / (2 pi xi^2) as floating point gives it (inf or NaN for xi = 0)."""
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.float64(dx * dx) / ((TWO_PI * xi) * xi)


def _k0_weights(r, xi, dx):
    """Kernel table on the window [-R, R-1]^2 (first axis x), centre cell zeroed."""
    k = np.arange(-r, r) * dx
    dist = np.sqrt(k[None, :] * k[None, :] + k[:, None] * k[:, None])
    w = bessel_k0(dist / xi)
    w[dist < 0.5 * dx] = 0.0
    return w


def k0_convolution(q, p):
    """Peer of k0_convolution: the direct real-space sum over the window.

    Q_lip(i, j) = dx^2 / (2 pi xi^2) * sum_{k,l in [-R, R-1], r > 0} K0(r/xi) Q(i+k, j+l).
    One whole-grid multiply-add per window offset, on a periodically padded
    copy of the field: (2R)^2 passes over the grid, as the sum is defined.
    """
    nx, ny = q.shape[:2]
    xi, dx = p["xi_l"], p["dx"]
    scale = _k0_scale(xi, dx)
    r = _k0_window_radius(xi, dx, nx, ny)
    if r <= 0:
        with np.errstate(invalid="ignore"):
            return np.full(q.shape, 0.0 * scale)
    w = _k0_weights(r, xi, dx)
    padded = np.pad(q, ((r, r), (r, r), (0, 0)), mode="wrap")
    out = np.zeros(q.shape)
    for a, b in zip(*np.nonzero(w)):
        out += w[a, b] * padded[a:a + nx, b:b + ny]
    return out * scale


def k0_convolution_fft(q, p):
    """FFT peer of k0_convolution: the same truncated kernel as a circular convolution.

    What a user after speed would write; equal to the direct sum up to rounding.
    """
    nx, ny = q.shape[:2]
    xi, dx = p["xi_l"], p["dx"]
    scale = _k0_scale(xi, dx)
    r = _k0_window_radius(xi, dx, nx, ny)
    if r <= 0:
        with np.errstate(invalid="ignore"):
            return np.full(q.shape, 0.0 * scale)
    # Correlation with w is convolution with w mirrored: offset (k, l) goes to (-k, -l).
    g = np.zeros((nx, ny))
    offs = np.arange(-r, r)
    g[np.ix_((-offs) % nx, (-offs) % ny)] = _k0_weights(r, xi, dx)
    g_hat = np.fft.rfft2(g)
    q_hat = np.fft.rfft2(q, axes=(0, 1))
    out = np.fft.irfft2(q_hat * g_hat[..., None], s=(nx, ny), axes=(0, 1))
    return out * scale


def ch_step_2d(phi, q_lip, v, p):
    """Peer of ch_step_etd: one ETD1 Cahn-Hilliard step of the lipid fraction.

    d phi/dt = M lap(mu) - v . grad phi, mu = a phi - kappa lap phi + b phi^3 - 2 chi |Q_lip|^2;
    the linear part is integrated exactly in Fourier space, the rest held at
    its start-of-step value; the mean of phi is left unchanged.  The Fourier
    multipliers depend on k^2 only, so real FFTs give the same result as the
    library's complex ones.
    """
    nx, ny = phi.shape
    dx, dt = p["dx"], p["dt"]
    a, b, kappa, chi, mob = p["a_ch"], p["b_ch"], p["kappa_ch"], p["chi_ms"], p["m_l"]
    n = ((b * phi) * phi) * phi - ((q_lip[..., 1] ** 2 + q_lip[..., 0] ** 2) * 2.0) * chi
    lap_n = (-4.0 * n + (((_next(n, 0) + _prev(n, 0)) + _next(n, 1)) + _prev(n, 1))) / (dx * dx)
    e = lap_n * mob - upwind_advection_2d(phi, v, dx)

    kx = wavenumbers(nx, dx)[:, None]
    ky = wavenumbers(ny, dx)[None, : ny // 2 + 1]
    k2 = kx * kx + ky * ky
    lin = ((a * k2) + (kappa * (k2 * k2))) * (-mob)
    z = dt * lin
    ez = np.exp(z)
    tiny = np.abs(z) < 1e-10
    with np.errstate(divide="ignore", invalid="ignore"):
        c = np.where(tiny, dt * ((z * z / 6.0) + ((z / 2.0) + 1.0)), (ez - 1.0) / lin)

    phi_hat = np.fft.rfft2(phi)
    e_hat = np.fft.rfft2(e)
    keep = k2 < 1e-14
    new_hat = np.where(keep, phi_hat, c * e_hat + ez * phi_hat)
    return np.fft.irfft2(new_hat, s=(nx, ny))


def bech_run_2d(q, phi, p, n_steps, k0=None):
    """Peer of run_bech (no noise, no snapshots): hydro step, transfer map, CH step.

    `k0` chooses the transfer-map peer; the default is the FFT convolution,
    which is what a user would write for speed.
    """
    _check_no_noise(p)
    k0 = k0_convolution_fft if k0 is None else k0
    q = np.array(q, dtype=float)
    phi = np.array(phi, dtype=float)
    for _ in range(n_steps):
        u = stokes_solve_2d(q, p)
        q = q + p["dt"] * hydro_rate_2d(q, u, p)
        phi = ch_step_2d(phi, k0(q, p), u, p)
    return q, phi


# --------------------------------------------------------------------------
# 3D periodic grid
# --------------------------------------------------------------------------

def _check_plain_3d(p):
    """The 3D peers model neither thermal noise nor the rotating external fields."""
    _check_no_noise(p)
    if p["chi_a"] * p["b0"] ** 2 != 0 or p["epsilon_a"] * p["e0"] ** 2 != 0:
        raise NotImplementedError("the 3D peers have no external field; set chi_a = epsilon_a = 0")


def q_full_3d(q):
    """(…, 5) stored components -> (…, 3, 3) symmetric traceless tensor."""
    q11, q12, q13, q22, q23 = (q[..., c] for c in range(5))
    q33 = -(q11 + q22)
    return np.stack([np.stack([q11, q12, q13], -1),
                     np.stack([q12, q22, q23], -1),
                     np.stack([q13, q23, q33], -1)], -2)


def _stored_3d(m):
    """(…, 3, 3) -> the five stored components (11, 12, 13, 22, 23)."""
    return np.stack([m[..., 0, 0], m[..., 0, 1], m[..., 0, 2], m[..., 1, 1], m[..., 1, 2]], -1)


def tr_q2_3d(q):
    """tr(Q^2) = q11^2 + q22^2 + q33^2 + 2 (q12^2 + q13^2 + q23^2)."""
    q11, q12, q13, q22, q23 = (q[..., c] for c in range(5))
    q33 = -(q11 + q22)
    return q11 * q11 + q22 * q22 + q33 * q33 + 2.0 * (q12 * q12 + q13 * q13 + q23 * q23)


def _neighbour_sum_3d(f):
    """Sum of the six periodic neighbours over the first three axes."""
    return (_next(f, 0) + _prev(f, 0) + _next(f, 1) + _prev(f, 1)
            + _next(f, 2) + _prev(f, 2))


def _cubic_term_3d(q, tq2):
    """Q^2 - tr(Q^2) I / 3 in stored components."""
    q11, q12, q13, q22, q23 = (q[..., c] for c in range(5))
    q33 = -(q11 + q22)
    third = tq2 / 3.0
    return np.stack([q11 * q11 + q12 * q12 + q13 * q13 - third,
                     q11 * q12 + q12 * q22 + q13 * q23,
                     q11 * q13 + q12 * q23 + q13 * q33,
                     q12 * q12 + q22 * q22 + q23 * q23 - third,
                     q12 * q13 + q22 * q23 + q23 * q33], -1)


def dry_step_3d(q, p):
    """One fused explicit Euler step of dQ/dt = gamma_r H (no noise, no external field).

    Q' = (1 + g(-a_eff - 2c tr Q^2) - 6kk) Q + kk sum_nb Q - 3b g (Q^2 - tr Q^2 I/3),
    g = gamma_r dt, kk = k_r gamma_r dt / dx^2.
    """
    _check_plain_3d(p)
    g = p["gamma_r"] * p["dt"]
    kk = p["k_r"] * p["gamma_r"] * p["dt"] / (p["dx"] * p["dx"])
    a_eff = p["zeta_eff"] * -0.5 + p["a_landau"]
    tq2 = tr_q2_3d(q)
    diag = 1.0 + g * (-a_eff - 2.0 * p["c_landau"] * tq2) - 6.0 * kk
    out = diag[..., None] * q + kk * _neighbour_sum_3d(q)
    if p["b_landau"] != 0:
        out += (g * -3.0 * p["b_landau"]) * _cubic_term_3d(q, tq2)
    return out


def dry_run_3d(q, p, n_steps):
    """Peer of run_dry_active_nematic_3d with snap_every = 0 and no tracking."""
    q = np.array(q, dtype=float)
    for _ in range(n_steps):
        q = dry_step_3d(q, p)
    return q


def molecular_field_3d(q, p):
    """H = k_r lap Q - a_eff Q - 2c tr(Q^2) Q - 3b (Q^2 - tr(Q^2) I/3) (no external field)."""
    dx = p["dx"]
    a_eff = p["zeta_eff"] * -0.5 + p["a_landau"]
    tq2 = tr_q2_3d(q)
    lap = (_neighbour_sum_3d(q) - 6.0 * q) * (1.0 / (dx * dx))
    h = p["k_r"] * lap - a_eff * q - (2.0 * p["c_landau"] * tq2)[..., None] * q
    if p["b_landau"] != 0:
        h -= 3.0 * p["b_landau"] * _cubic_term_3d(q, tq2)
    return h


def velocity_gradient_3d(u, dx):
    """G[..., a, b] = d_a u_b by periodic central differences."""
    g = 1.0 / (2.0 * dx)
    return np.stack([(_next(u, a) - _prev(u, a)) * g for a in range(3)], axis=-2)


def corotation_3d(u, q, lam, dx):
    """S = Omega Q - Q Omega + lam (D Q + Q D) - 2 lam Q tr(Q D), stored components."""
    grad = velocity_gradient_3d(u, dx)
    gt = np.swapaxes(grad, -1, -2)
    d = 0.5 * (grad + gt)
    w = 0.5 * (grad - gt)
    qm = q_full_3d(q)
    tr_qd = np.einsum("...ab,...ab->...", qm, d)
    s = (w @ qm - qm @ w + lam * (d @ qm + qm @ d)
         - (2.0 * lam * tr_qd)[..., None, None] * qm)
    return _stored_3d(s)


def beris_rhs_3d(q, u, p):
    """gamma_r H + S(Q, grad u) - u . grad Q (central differences)."""
    dx = p["dx"]
    rhs = p["gamma_r"] * molecular_field_3d(q, p)
    if u is None:
        return rhs
    h = 1.0 / (2.0 * dx)
    rhs += corotation_3d(u, q, p["lambda_"], dx)
    for a in range(3):
        rhs -= u[..., a:a + 1] * ((_next(q, a) - _prev(q, a)) * h)
    return rhs


def modified_wavenumbers_3d(nx, ny, nz, dx):
    """Central-difference symbols sin(2 pi s / n) / dx on the rfftn grid (last axis halved)."""
    def axis(n, half=False):
        m = np.arange(n // 2 + 1 if half else n)
        s = np.where(m <= n // 2, m, m - n)
        return np.sin(TWO_PI * s / n) / dx
    return (axis(nx)[:, None, None], axis(ny)[None, :, None], axis(nz, True)[None, None, :])


def stokes_solve_3d(q, p):
    """Active Stokes flow: f = -zeta div Q, u_hat = P(k) f_hat / (eta k^2).

    P is the divergence-free projection built from the central-difference
    symbols; modes with k^2 < 1e-14 carry no flow.  The multiplier is real and
    even in k, so real FFTs give the same result as complex ones.
    """
    nx, ny, nz = q.shape[:3]
    dx, zeta, eta = p["dx"], p["zeta_eff"], p["eta"]
    q11, q12, q13, q22, q23 = (q[..., c] for c in range(5))
    q33 = -(q11 + q22)
    h = 2.0 * dx

    def d(f, axis):
        return (_next(f, axis) - _prev(f, axis)) / h

    f = np.stack([-zeta * (d(q11, 0) + d(q12, 1) + d(q13, 2)),
                  -zeta * (d(q12, 0) + d(q22, 1) + d(q23, 2)),
                  -zeta * (d(q13, 0) + d(q23, 1) + d(q33, 2))])
    f_hat = np.fft.rfftn(f, axes=(1, 2, 3))
    kx, ky, kz = modified_wavenumbers_3d(nx, ny, nz, dx)
    k2 = kx * kx + ky * ky + kz * kz
    zero = k2 < 1e-14
    k2s = np.where(zero, 1.0, k2)
    w = (kx * f_hat[0] + ky * f_hat[1] + kz * f_hat[2]) / k2s
    u_hat = np.stack([(f_hat[0] - kx * w), (f_hat[1] - ky * w), (f_hat[2] - kz * w)]) / (eta * k2s)
    u_hat[:, zero] = 0.0
    u = np.fft.irfftn(u_hat, s=(nx, ny, nz), axes=(1, 2, 3))
    return np.moveaxis(u, 0, -1)


def ch_step_3d(phi, q, p, dt=None):
    """One ETD1 step of d phi/dt = m lap(b phi^3 + a phi - chi tr Q^2) - m kappa lap^2 phi.

    Only the kappa term is integrated exactly; modes with k^4 < 1e-14 (the mean
    among them) take an explicit step.  dt defaults to the parameter set's.
    """
    nx, ny, nz = phi.shape
    dt = p["dt"] if dt is None else dt
    mob, kappa = p["m_l"], p["kappa_ch"]
    q11, q12, q13, q22, q23 = (q[..., c] for c in range(5))
    tq2 = ((q11 + q22) ** 2 + q11 * q11 + q22 * q22
           + 2.0 * (q12 * q12 + q13 * q13 + q23 * q23))
    n = mob * (p["b_ch"] * phi ** 3 + p["a_ch"] * phi - p["chi_ms"] * tq2)

    kx, ky, kz = modified_wavenumbers_3d(nx, ny, nz, p["dx"])
    k2 = kx * kx + ky * ky + kz * kz
    k4 = k2 * k2
    phi_hat = np.fft.rfftn(phi)
    a_hat = -k2 * np.fft.rfftn(n)
    explicit = k4 < 1e-14
    lin = np.where(explicit, -1.0, -mob * kappa * k4)
    e = np.exp(lin * dt)
    new_hat = np.where(explicit, phi_hat + dt * a_hat, e * phi_hat + ((e - 1.0) / lin) * a_hat)
    return np.fft.irfftn(new_hat, s=(nx, ny, nz))


def bech_step_3d(q, phi, p):
    """One 3D BECH step (no noise): Stokes flow, Beris-Edwards Euler update, CH step.

    Returns (q, phi, u) with u the flow computed from the tensor before its update.
    """
    _check_plain_3d(p)
    u = stokes_solve_3d(q, p)
    q = q + beris_rhs_3d(q, u, p) * p["dt"]
    phi = ch_step_3d(phi, q, p)
    return q, phi, u


def bech_run_3d(q, phi, p, n_steps):
    """Peer of run_bech_3d with snap_every = 0 and no tracking."""
    q = np.array(q, dtype=float)
    phi = np.array(phi, dtype=float)
    for _ in range(n_steps):
        q, phi, _ = bech_step_3d(q, phi, p)
    return q, phi
