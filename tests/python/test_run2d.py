"""The 2D dry run, its statistics and the holonomy defect scan.

Oracles: an independent NumPy RK4 written from the stated update (bit-for-bit, since every
operation is performed in the same order), a pure-Python xoshiro256++ for the noise, and
fields with defects constructed by hand.
"""

import math
import threading
import time

import numpy as np
import pytest

import kestrane

K = kestrane
MASK64 = 2**64 - 1


# ---------------------------------------------------------------------------------------
# NumPy re-derivation of the dry RK4 step.

def molecular_field(q, p, dx):
    lap = (((np.roll(q, -1, 0) + np.roll(q, 1, 0)) + np.roll(q, -1, 1)) + np.roll(q, 1, 1)
           - 4.0 * q) / (dx * dx)
    a1 = 2.0 * (p.zeta_eff * -0.5 + p.a_landau)
    c1 = 4.0 * p.c_landau
    mag2 = q[..., 0] ** 2 + q[..., 1] ** 2
    return p.k_r * lap - a1 * q - q * (mag2 * c1)[..., None]


def rk4_step(q, p, dx):
    g, dt = p.gamma_r, p.dt
    k1 = g * molecular_field(q, p, dx)
    k2 = g * molecular_field(q + (0.5 * dt) * k1, p, dx)
    k3 = g * molecular_field(q + (0.5 * dt) * k2, p, dx)
    k4 = g * molecular_field(q + dt * k3, p, dx)
    return q + (dt / 6.0) * (((k1 + 2.0 * k2) + 2.0 * k3) + k4)


def grid(field):
    return field.to_numpy().reshape(field.nx, field.ny, 2)


def small_params(nx, ny, **changes):
    p = K.ActiveNematicParams.default_test()
    p.nx, p.ny = nx, ny
    for name, value in changes.items():
        setattr(p, name, value)
    return p


@pytest.mark.parametrize("nx, ny, dx", [(8, 8, 1.0), (7, 5, 0.7), (3, 9, 2.0), (1, 4, 1.0),
                                       (2, 3, 0.5), (4, 2, 1.0), (5, 1, 1.3), (2, 2, 3.0)])
def test_rk4_matches_numpy_rederivation_exactly(nx, ny, dx):
    p = small_params(nx, ny, dt=0.05, zeta_eff=1.3)
    q0 = K.QField2D.random_perturbation(nx, ny, dx, 0.4, 11)
    expected = grid(q0)
    for _ in range(5):
        expected = rk4_step(expected, p, dx)
    q, stats = K.run_dry_active_nematic(q0, p, 5, 0)
    assert stats == []
    np.testing.assert_array_equal(grid(q), expected)


def test_run_uses_the_fields_grid_not_the_parameter_sets():
    p = small_params(64, 64)  # the field below is 6 x 5: no read may stray outside it
    q0 = K.QField2D.random_perturbation(6, 5, 1.0, 0.3, 2)
    q, _ = K.run_dry_active_nematic(q0, p, 3, 0)
    expected = grid(q0)
    for _ in range(3):
        expected = rk4_step(expected, p, 1.0)
    np.testing.assert_array_equal(grid(q), expected)
    assert (q.nx, q.ny, q.dx) == (6, 5, 1.0)


def test_uniform_field_relaxes_to_the_landau_minimum():
    p = small_params(4, 4, dt=0.05)
    q, _ = K.run_dry_active_nematic(K.QField2D.uniform(4, 4, 1.0, 0.01, 0.0), p, 2000, 0)
    # a_eff = -1.5, c_landau = 4.5: |q|^2 -> 1.5 / 9
    np.testing.assert_allclose(q.max_norm() ** 2, 1.0 / 6.0, rtol=1e-12)


# ---------------------------------------------------------------------------------------
# Thermal noise: xoshiro256++ keyed from the grid and the step count.

def splitmix_seeded(key):
    gamma = 0x9E3779B97F4A7C15
    state = []
    for m in range(4):
        z = (key + (m + 1) * gamma) & MASK64
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
        state.append(z ^ (z >> 31))
    return state


def rotl(x, k):
    return ((x << k) | (x >> (64 - k))) & MASK64


def xoshiro_uniforms(state, count):
    s0, s1, s2, s3 = state
    for _ in range(count):
        out = (rotl((s0 + s3) & MASK64, 23) + s0) & MASK64
        t = (s1 << 17) & MASK64
        s2 ^= s0
        s3 ^= s1
        s1 ^= s2
        s0 ^= s3
        s2 ^= t
        s3 = rotl(s3, 45)
        yield (out >> 11) * 2.0**-53


def test_noise_is_the_stated_stream():
    nx, ny, n_steps = 4, 3, 2
    p = small_params(nx, ny, noise_amp=0.3, dt=0.02)
    q0 = K.QField2D.random_perturbation(nx, ny, 1.0, 0.2, 5)
    key = ((nx * 6364136223846793005) ^ (ny * 1442695040888963407) ^ n_steps) & MASK64
    uniforms = xoshiro_uniforms(splitmix_seeded(key), 2 * nx * ny * n_steps)
    expected = grid(q0)
    amplitude = p.noise_amp * math.sqrt(p.dt)
    for _ in range(n_steps):
        expected = rk4_step(expected, p, 1.0).reshape(-1, 2)
        for k in range(nx * ny):
            u1, u2 = next(uniforms), next(uniforms)
            radius = amplitude * math.sqrt(-2.0 * math.log(max(u1, 2.0**-1022)))
            phi = 6.283185307179586 * u2
            expected[k, 0] += radius * math.cos(phi)
            expected[k, 1] += radius * math.sin(phi)
        expected = expected.reshape(nx, ny, 2)
    q, _ = K.run_dry_active_nematic(q0, p, n_steps, 0)
    np.testing.assert_array_equal(grid(q), expected)


def test_noise_depends_only_on_grid_and_step_count():
    p = small_params(8, 8, noise_amp=0.1)
    q0 = K.QField2D.zeros(8, 8, 1.0)
    a, stats_a = K.run_dry_active_nematic(q0, p, 3, 1)
    b, _ = K.run_dry_active_nematic(q0, p, 3, 1)
    np.testing.assert_array_equal(a.to_numpy(), b.to_numpy())
    # Another step count is another key: the stream differs from the first step on.
    _, stats_c = K.run_dry_active_nematic(q0, p, 4, 1)
    assert stats_a[1].mean_s != stats_c[1].mean_s


# ---------------------------------------------------------------------------------------
# Driver: cadence, records, ownership.

@pytest.mark.parametrize("n_steps, snap_every, times", [
    (10, 5, [0, 5, 10]),
    (10, 3, [0, 3, 6, 9]),
    (0, 1, [0]),
    (0, 0, []),
    (10, 0, []),
    (4, 10, [0]),
])
def test_snapshot_cadence(n_steps, snap_every, times):
    p = small_params(6, 6)
    q0 = K.QField2D.random_perturbation(6, 6, 1.0, 0.1, 1)
    q, stats = K.run_dry_active_nematic(q0, p, n_steps, snap_every)
    assert [s.time for s in stats] == [i * p.dt for i in times]
    if n_steps == 0:
        np.testing.assert_array_equal(q.to_numpy(), q0.to_numpy())


def test_snapshots_describe_the_field_at_their_time():
    p = small_params(16, 16)
    q0 = K.QField2D.random_perturbation(16, 16, 1.0, 0.5, 9)
    _, stats = K.run_dry_active_nematic(q0, p, 4, 2)
    first = stats[0]
    defects = K.scan_defects(q0)
    assert first.mean_s == q0.mean_order_param()
    assert first.n_defects == len(defects) > 0
    assert first.n_plus == sum(d.charge_sign == 1 for d in defects)
    assert first.n_plus + first.n_minus == first.n_defects
    assert first.defect_density == first.n_defects / (16.0 * 16.0)
    q2, _ = K.run_dry_active_nematic(q0, p, 2, 0)
    assert stats[1].mean_s == q2.mean_order_param()
    assert repr(first) == (f"SnapStats(t=0.000, <S>={first.mean_s:.4f}, n_def={first.n_defects}, "
                           f"rho_d={first.defect_density:.4e})".replace("e-0", "e-"))


def test_density_uses_the_parameter_sets_area():
    p = small_params(8, 4)
    p_dx = K.ActiveNematicParams(8, 4, 0.5, 0.01, 1.0, 1.0, 2.0, 1.0, -0.5, 4.5, 0.7, 0.5, 1.0, 5.0)
    q0 = K.QField2D.random_perturbation(8, 4, 1.0, 0.5, 3)
    n = len(K.scan_defects(q0))
    assert n > 0
    assert K.run_dry_active_nematic(q0, p, 0, 1)[1][0].defect_density == n / 32.0
    assert K.run_dry_active_nematic(q0, p_dx, 0, 1)[1][0].defect_density == n / ((4 * 0.5) * (8 * 0.5))


def test_run_leaves_its_arguments_unchanged_and_takes_keywords():
    p = small_params(8, 8, noise_amp=0.05)
    before = (repr(p), p.dt, p.noise_amp)
    q0 = K.QField2D.random_perturbation(8, 8, 1.0, 0.1, 4)
    copy = q0.to_numpy()
    q_pos, s_pos = K.run_dry_active_nematic(q0, p, 6, 3)
    q_kw, s_kw = K.run_dry_active_nematic(snap_every=3, n_steps=6, params=p, q_init=q0)
    np.testing.assert_array_equal(q0.to_numpy(), copy)
    assert (repr(p), p.dt, p.noise_amp) == before
    np.testing.assert_array_equal(q_pos.to_numpy(), q_kw.to_numpy())
    assert [repr(s) for s in s_pos] == [repr(s) for s in s_kw]
    assert q_pos is not q0


def test_records_cannot_be_made_or_changed():
    _, stats = K.run_dry_active_nematic(K.QField2D.zeros(4, 4, 1.0), small_params(4, 4), 0, 1)
    with pytest.raises(TypeError):
        K.SnapStats()
    with pytest.raises(AttributeError):
        stats[0].time = 1.0
    assert K.SnapStats.__doc__ == "Per-snapshot statistics from a simulation run."


def test_run_holds_the_interpreter_lock():
    q0 = K.QField2D.random_perturbation(128, 128, 1.0, 0.01, 1)
    p = small_params(128, 128)
    ticks = []
    stop = threading.Event()

    def spin():
        while not stop.is_set():
            ticks.append(time.perf_counter())

    worker = threading.Thread(target=spin)
    worker.start()
    try:
        time.sleep(0.01)
        start = time.perf_counter()
        K.run_dry_active_nematic(q0, p, 2500, 0)
        end = time.perf_counter()
    finally:
        stop.set()
        worker.join()
    assert end - start > 0.05
    # The other thread stalled for (almost) the whole call: only switch intervals around
    # entering and leaving the library may show ticks.
    gaps = np.diff([start] + [t for t in ticks if start <= t <= end] + [end])
    assert gaps.max() > (end - start) - 0.03


def test_quick_start_runs_as_written():
    lines = [line.strip() for line in K.__doc__.splitlines()]
    start = lines.index("import kestrane, numpy as np")
    namespace = {}
    exec("\n".join(lines[start:start + 5]), namespace)
    S = namespace["S"]
    p = namespace["p"]
    assert S.shape == (p.nx, p.ny) and len(namespace["stats"]) == 51


# ---------------------------------------------------------------------------------------
# Holonomy defect scan.

def core_field(nx, ny, centre, charge, s=1.0):
    """Director angle charge * phi / 2 about `centre` (inside a plaquette)."""
    i, j = np.meshgrid(np.arange(nx), np.arange(ny), indexing="ij")
    phi = np.arctan2(j - centre[1], i - centre[0])
    theta = charge * phi / 2
    q = 0.5 * s * np.stack([np.cos(2 * theta), np.sin(2 * theta)], axis=-1)
    return K.QField2D.from_numpy(q.reshape(-1, 2).copy(), nx, ny, 1.0)


@pytest.mark.parametrize("charge, sign", [(1, 1), (-1, -1)])
@pytest.mark.parametrize("centre", [(4.5, 4.5), (3.3, 5.6), (6.7, 2.2)])
def test_single_core_is_found_with_its_physical_sign(charge, sign, centre):
    defects = K.scan_defects(core_field(10, 9, centre, charge))
    assert len(defects) == 1
    d = defects[0]
    assert d.plaquette == (int(centre[0]), int(centre[1]))
    assert d.angle == pytest.approx(math.pi, abs=1e-6)  # arccos near -1 amplifies rounding
    assert d.charge_sign == sign
    assert repr(d) == f"DefectInfo(plaquette=({d.plaquette[0]},{d.plaquette[1]}), angle=3.142, charge={sign})"


def test_pair_of_cores_reports_both_signs():
    nx, ny = 16, 12
    i, j = np.meshgrid(np.arange(nx), np.arange(ny), indexing="ij")
    theta = 0.5 * np.arctan2(j - 5.5, i - 4.5) - 0.5 * np.arctan2(j - 5.5, i - 10.5)
    q = 0.5 * np.stack([np.cos(2 * theta), np.sin(2 * theta)], axis=-1)
    defects = K.scan_defects(K.QField2D.from_numpy(q.reshape(-1, 2).copy(), nx, ny, 1.0))
    assert sorted((d.plaquette, d.charge_sign) for d in defects) == [((4, 5), 1), ((10, 5), -1)]


def test_director_along_y_is_not_a_defect():
    # q2 vanishes where the director lies along y: the frame there must still pair the
    # director with the director, not with its perpendicular.
    i, j = np.meshgrid(np.arange(9), np.arange(9), indexing="ij")
    theta = math.pi / 2 + 0.1 * (i - 4) + 0.05 * (j - 4)
    q = 0.5 * np.stack([np.cos(2 * theta), np.sin(2 * theta)], axis=-1)
    q[4, 4] = (-0.5, 0.0)  # exactly along y
    field = K.QField2D.from_numpy(q.reshape(-1, 2).copy(), 9, 9, 1.0)
    assert K.scan_defects(field) == []
    assert K.scan_defects(K.QField2D.uniform(5, 5, 1.0, -0.3, 0.0)) == []


def test_seam_plaquettes_are_not_scanned():
    assert K.scan_defects(core_field(8, 8, (7.5, 3.5), 1)) == []
    assert K.scan_defects(core_field(8, 8, (3.5, 7.5), -1)) == []


@pytest.mark.parametrize("threshold, expected", [(4.0, 0), (-1.0, 7 * 5)])
def test_threshold_bounds(threshold, expected):
    q = K.QField2D.random_perturbation(8, 6, 1.0, 0.5, 2)
    assert len(K.scan_defects(q, threshold)) == expected
    assert len(K.scan_defects(q=q, threshold=threshold)) == expected


def test_default_threshold_and_degenerate_fields():
    q = K.QField2D.random_perturbation(12, 12, 1.0, 0.5, 8)
    assert [d.plaquette for d in K.scan_defects(q)] == [d.plaquette for d in K.scan_defects(q, math.pi / 2)]
    assert K.scan_defects(K.QField2D.uniform(8, 8, 1.0, 0.3, 0.1)) == []
    assert K.scan_defects(K.QField2D.zeros(8, 8, 1.0)) == []
    assert K.scan_defects(K.QField2D.random_perturbation(1, 8, 1.0, 0.5, 1), -1.0) == []
    nan_corner = K.QField2D.from_numpy(np.full((16, 2), np.nan), 4, 4, 1.0)
    assert K.scan_defects(nan_corner, -1.0) == []
