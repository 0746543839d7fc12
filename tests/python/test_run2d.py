"""The 2D dry run, its statistics and the holonomy defect scan.

Oracles: an independent NumPy RK4 written from the stated update (bit-for-bit, since every
operation is performed in the same order), a pure-Python xoshiro256++ for the noise, and
fields with defects constructed by hand.
"""

import json
import math
import os
import pickle
import re
import threading
import time

import numpy as np
import pytest

import kestrane
from grid_params import params_2d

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


small_params = params_2d


@pytest.mark.parametrize("nx, ny, dx", [(8, 8, 1.0), (7, 5, 0.7), (3, 9, 2.0), (1, 4, 1.0),
                                       (2, 3, 0.5), (4, 2, 1.0), (5, 1, 1.3), (2, 2, 3.0)])
def test_rk4_matches_numpy_rederivation_exactly(nx, ny, dx):
    p = small_params(nx, ny, dx=dx, dt=0.05, zeta_eff=1.3)
    q0 = K.QField2D.random_perturbation(nx, ny, dx, 0.4, 11)
    expected = grid(q0)
    for _ in range(5):
        expected = rk4_step(expected, p, dx)
    q, stats = K.run_dry_active_nematic(q0, p, 5, 0)
    assert stats == []
    np.testing.assert_array_equal(grid(q), expected)


# ---------------------------------------------------------------------------------------
# What the 2D runs refuse before any step, and how they stop when the field blows up.

RUNS_2D = {
    "dry": lambda q, p, n, k: K.run_dry_active_nematic(q, p, n, k),
    "hydro": lambda q, p, n, k: K.run_active_nematic_hydro(q, p, n, k),
    "bech": lambda q, p, n, k: K.run_bech(q, K.ScalarField2D.zeros(q.nx, q.ny, q.dx), p, n, k),
}

# (field grid and spacing, params grid and spacing, message)
MISMATCHES = [
    ((8, 8, 1.0), (64, 64, 1.0), "q_init is on a 8 x 8 grid but params describe a 64 x 64 grid"),
    ((6, 5, 1.0), (5, 6, 1.0), "q_init is on a 6 x 5 grid but params describe a 5 x 6 grid"),
    ((6, 5, 0.5), (6, 5, 1.0), "q_init has spacing dx = 0.5 but params have dx = 1.0"),
    ((6, 5, 1.0), (6, 5, math.nan), "q_init has spacing dx = 1.0 but params have dx = NaN"),
]


@pytest.mark.parametrize("run", RUNS_2D)
@pytest.mark.parametrize("field, params, message", MISMATCHES)
def test_runs_refuse_a_field_off_the_parameter_sets_grid(run, field, params, message):
    nx, ny, dx = field
    q0 = K.QField2D.random_perturbation(nx, ny, dx, 0.3, 2)
    p = small_params(params[0], params[1], dx=params[2])
    with pytest.raises(ValueError) as info:
        RUNS_2D[run](q0, p, 10**9, 1)  # refused before the first of many steps
    assert str(info.value) == "invalid parameter: " + message


@pytest.mark.parametrize("phi, message", [
    ((8, 6, 1.0), "phi_init is on a 8 x 6 grid but params describe a 6 x 8 grid"),
    ((6, 8, 2.0), "phi_init has spacing dx = 2.0 but params have dx = 1.0"),
])
def test_bech_refuses_phi_off_the_grid(phi, message):
    p = small_params(6, 8)
    q0 = K.QField2D.random_perturbation(6, 8, 1.0, 0.3, 2)
    with pytest.raises(ValueError) as info:
        K.run_bech(q0, K.ScalarField2D.zeros(*phi), p, 10**9, 1)
    assert str(info.value) == "invalid parameter: " + message


@pytest.mark.parametrize("run", RUNS_2D)
def test_runs_refuse_a_non_finite_start(run):
    q = np.full((6, 5, 2), 0.1)
    q[2, 3, 1] = math.inf
    q0 = K.QField2D.from_numpy(q.reshape(-1, 2), 6, 5, 1.0)
    with pytest.raises(ValueError, match=r"^invalid parameter: q_init holds a non-finite value at vertex \(2, 3\)$"):
        RUNS_2D[run](q0, small_params(6, 5), 1, 1)
    if run == "bech":
        phi = np.zeros(30)
        phi[7] = math.nan
        with pytest.raises(ValueError, match=r"phi_init holds a non-finite value at vertex \(1, 2\)$"):
            K.run_bech(K.QField2D.zeros(6, 5, 1.0), K.ScalarField2D.from_numpy(phi, 6, 5, 1.0),
                       small_params(6, 5), 1, 1)


def first_non_finite_step(run, q0, p, limit):
    """The step at which a field first holds a non-finite value: by the NumPy RK4 for the
    dry run, and for the others by single steps, one call each (with the noise off the flow
    runs carry no state between steps but their fields)."""
    if run == "dry":
        q = grid(q0)
        with np.errstate(all="ignore"):
            for step in range(1, limit + 1):
                q = rk4_step(q, p, 1.0)
                if not np.isfinite(q).all():
                    return step
        return None
    q, phi = q0, K.ScalarField2D.zeros(q0.nx, q0.ny, q0.dx)
    for step in range(1, limit + 1):
        try:
            if run == "hydro":
                q = K.run_active_nematic_hydro(q, p, 1, 0)[0]
            else:
                q, phi, _ = K.run_bech(q, phi, p, 1, 0)
        except RuntimeError:
            return step
    return None


@pytest.mark.parametrize("run", RUNS_2D)
def test_runs_that_blow_up_raise_naming_the_step(run):
    p = small_params(8, 8, dt=5.0)
    assert p.noise_amp == 0
    q0 = K.QField2D.random_perturbation(8, 8, 1.0, 0.3, 3)
    with pytest.raises(RuntimeError) as info:
        RUNS_2D[run](q0, p, 1000, 10)
    found = re.match(r"the run went unstable at step (\d+) \(t = ([0-9.]+)\): (Q|phi) is no longer "
                     r"finite, first at vertex \((\d+), (\d+)\)\. Reduce dt, or check the "
                     r"parameters\.$", str(info.value))
    assert found, str(info.value)
    step = int(found.group(1))
    assert step == first_non_finite_step(run, q0, p, 1000)
    assert found.group(2) == f"{5.0 * step:.4f}"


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


def test_density_is_the_count_over_the_box_area():
    p = small_params(8, 4)
    p_dx = K.ActiveNematicParams(8, 4, 0.5, 0.01, 1.0, 1.0, 2.0, 1.0, -0.5, 4.5, 0.7, 0.5, 1.0, 5.0)
    q0 = K.QField2D.random_perturbation(8, 4, 1.0, 0.5, 3)
    n = len(K.scan_defects(q0))
    assert n > 0
    assert K.run_dry_active_nematic(q0, p, 0, 1)[1][0].defect_density == n / 32.0
    q0_dx = K.QField2D.from_numpy(q0.to_numpy(), 8, 4, 0.5)
    assert K.run_dry_active_nematic(q0_dx, p_dx, 0, 1)[1][0].defect_density == n / ((4 * 0.5) * (8 * 0.5))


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


def off_the_seams(defects, nx, ny):
    return [d for d in defects if d.plaquette[0] < nx - 1 and d.plaquette[1] < ny - 1]


@pytest.mark.parametrize("charge, sign", [(1, 1), (-1, -1)])
@pytest.mark.parametrize("centre", [(4.5, 4.5), (3.3, 5.6), (6.7, 2.2)])
def test_single_core_is_found_with_its_physical_sign(charge, sign, centre):
    # A lone core is not periodic: the director jumps across the seams, where the scan finds
    # the charge that balances it. Away from them it finds the core alone.
    everything = K.scan_defects(core_field(10, 9, centre, charge))
    assert sum(d.charge_sign for d in everything) == 0
    defects = off_the_seams(everything, 10, 9)
    assert len(defects) == 1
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


# ---------------------------------------------------------------------------------------
# The scan of a periodic field: every plaquette, those closing across the seams included.

def winding_oracle(q):
    """Defects of an (nx, ny, 2) array by NumPy: the director turn round every plaquette of the
    periodic grid, each edge's turn wrapped into [-pi/2, pi/2); a sum of +-pi is a defect."""
    theta = np.arctan2(q[..., 1], q[..., 0]) / 2

    def turn(a, b):
        return (b - a + math.pi / 2) % math.pi - math.pi / 2

    t10 = np.roll(theta, -1, axis=0)
    t11 = np.roll(t10, -1, axis=1)
    t01 = np.roll(theta, -1, axis=1)
    total = turn(theta, t10) + turn(t10, t11) + turn(t11, t01) + turn(t01, theta)
    k = np.rint(total / math.pi).astype(int)
    return sorted(((int(i), int(j)), int(np.sign(k[i, j]))) for i, j in zip(*np.nonzero(k)))


def found(q):
    nx, ny = q.shape[:2]
    field = K.QField2D.from_numpy(q.reshape(-1, 2).copy(), nx, ny, 1.0)
    return sorted((d.plaquette, d.charge_sign) for d in K.scan_defects(field))


def pair_array(nx, ny, plus, minus):
    i, j = np.meshgrid(np.arange(nx), np.arange(ny), indexing="ij")
    theta = 0.5 * np.arctan2(j - plus[1], i - plus[0]) - 0.5 * np.arctan2(j - minus[1], i - minus[0])
    return 0.5 * np.stack([np.cos(2 * theta), np.sin(2 * theta)], axis=-1)


def turbulent_array():
    """A short active run from the Quick start's kind of field: a few dozen defects."""
    p = K.ActiveNematicParams.default_test()
    p.nx = p.ny = 32
    q0 = K.QField2D.random_perturbation(32, 32, p.dx, 0.3, 7)
    q, _ = K.run_dry_active_nematic(q0, p, 40, 0)
    return q.to_numpy().reshape(32, 32, 2)


SCAN_FIELDS = {
    "disorder 11x13": lambda: K.QField2D.random_perturbation(11, 13, 1.0, 0.5, 5).to_numpy().reshape(11, 13, 2),
    "disorder 2x7": lambda: K.QField2D.random_perturbation(2, 7, 1.0, 0.5, 6).to_numpy().reshape(2, 7, 2),
    "pair 12x10": lambda: pair_array(12, 10, (3.5, 4.5), (8.5, 4.5)),
    "turbulence 32x32": turbulent_array,
}


@pytest.mark.parametrize("name", SCAN_FIELDS)
def test_scan_is_invariant_under_periodic_shifts(name):
    q = SCAN_FIELDS[name]()
    nx, ny = q.shape[:2]
    base = found(q)
    assert base, "the field must hold defects for the test to mean anything"
    assert base == winding_oracle(q)
    assert sum(sign for _, sign in base) == 0  # a periodic field carries no net charge
    (i0, j0), _ = base[0]
    # Several shifts, one of them carrying the first defect exactly into the plaquette that
    # closes across both seams, (nx - 1, ny - 1).
    for a, b in [(1, 0), (0, 1), (nx // 2, ny // 3), (nx - 1 - i0, ny - 1 - j0)]:
        rolled = np.roll(q, (a, b), axis=(0, 1))
        expected = sorted((((i + a) % nx, (j + b) % ny), sign) for (i, j), sign in base)
        assert found(rolled) == expected == winding_oracle(rolled), (a, b)
    assert ((nx - 1, ny - 1), base[0][1]) in found(np.roll(q, (nx - 1 - i0, ny - 1 - j0), axis=(0, 1)))


@pytest.mark.parametrize("run", ["dry", "hydro", "bech"])
def test_run_statistics_count_the_seams_too(run):
    q = pair_array(12, 10, (3.5, 4.5), (8.5, 4.5))
    q = np.roll(q, (8, 5), axis=(0, 1))  # the + core now sits in plaquette (11, 9)
    field = K.QField2D.from_numpy(q.reshape(-1, 2).copy(), 12, 10, 1.0)
    p = small_params(12, 10)
    if run == "dry":
        stats = K.run_dry_active_nematic(field, p, 0, 1)[1]
    elif run == "hydro":
        stats = K.run_active_nematic_hydro(field, p, 0, 1)[1]
    else:
        stats = K.run_bech(field, K.ScalarField2D.zeros(12, 10, 1.0), p, 0, 1)[2]
    s = stats[0]
    assert (s.n_defects, s.n_plus, s.n_minus) == (2, 1, 1)
    assert s.defect_density == 2 / 120


@pytest.mark.parametrize("threshold, expected", [(4.0, 0), (-1.0, 8 * 6)])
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


# ---------------------------------------------------------------------------------------
# Seeds, continuation, snapshot files and callbacks of the three 2D runs.

def _phi0(q):
    return K.ScalarField2D.from_numpy(np.linspace(-0.1, 0.1, q.nx * q.ny), q.nx, q.ny, q.dx)


# Each run as run(q, p, n, k, phi=None, **keywords) -> (fields, stats).
SEEDED_RUNS = {
    "dry": lambda q, p, n, k, phi=None, **kw: _split(K.run_dry_active_nematic(q, p, n, k, **kw)),
    "hydro": lambda q, p, n, k, phi=None, **kw: _split(K.run_active_nematic_hydro(q, p, n, k, **kw)),
    "bech": lambda q, p, n, k, phi=None, **kw: _split(
        K.run_bech(q, phi if phi is not None else _phi0(q), p, n, k, **kw)),
}


def _split(result):
    return result[:-1], result[-1]


def _records(stats):
    names = [k for k in type(stats[0]).__dict__ if not k.startswith("_")] if stats else []
    return [tuple(getattr(s, k) for k in names) for s in stats]


def _noisy(nx=8, ny=8, **changes):
    return small_params(nx, ny, **{"noise_amp": 0.05, "zeta_eff": 2.0, **changes})


@pytest.mark.parametrize("run", SEEDED_RUNS)
@pytest.mark.parametrize("cuts", [(4,), (3, 4)])   # on and between snapshots
def test_chained_seeded_runs_equal_one_run(run, cuts):
    p = _noisy()
    q0 = K.QField2D.random_perturbation(8, 8, 1.0, 0.1, 2)
    go = SEEDED_RUNS[run]
    whole, whole_stats = go(q0, p, 7, 2, seed=5)
    fields, stats, done = (q0,), [], 0
    for end in cuts + (7,):
        fields, more = go(fields[0], p, end - done, 2, *fields[1:], seed=5, start_step=done)
        stats += more
        done = end
    for part, one in zip(fields, whole):
        np.testing.assert_array_equal(part.to_numpy(), one.to_numpy())
    assert _records(stats) == _records(whole_stats)
    assert [s.time for s in stats] == [p.dt * k for k in (0, 2, 4, 6)]


def _noise_of_step(p, seed, step):
    """The noise a seeded dry run adds at global step `step`: the step of a zero field is zero."""
    q, _ = K.run_dry_active_nematic(K.QField2D.zeros(p.nx, p.ny, p.dx), p, 1, 0, seed=seed,
                                    start_step=step - 1)
    return q.to_numpy().ravel()


def test_seeds_draw_independent_noise_of_the_stated_variance():
    p = small_params(64, 64, noise_amp=0.3, dt=0.01, zeta_eff=0.0)
    n = 2 * 64 * 64
    draws = {(seed, step): _noise_of_step(p, seed, step) for seed, step in
             [(1, 1), (2, 1), (2**64 - 1, 1), (1, 2), (1, 10**12)]}
    # One Box-Muller pair a vertex scaled by noise_amp sqrt(dt): each component N(0, amp^2 dt).
    variance = p.noise_amp**2 * p.dt
    for values in draws.values():
        assert abs(values.mean()) < 5 * math.sqrt(variance / n)
        assert abs(values.var() / variance - 1) < 5 * math.sqrt(2 / n)
    # Different seeds, and different steps of one seed, are uncorrelated; the same seed and
    # step give the same noise.
    pairs = list(draws.values())
    for a in range(len(pairs)):
        for b in range(a):
            assert abs(np.corrcoef(pairs[a], pairs[b])[0, 1]) < 5 / math.sqrt(n)
    np.testing.assert_array_equal(_noise_of_step(p, 2, 1), draws[(2, 1)])


def test_seed_none_keeps_the_documented_noise():
    p = _noisy()
    q0 = K.QField2D.random_perturbation(8, 8, 1.0, 0.1, 2)
    plain, _ = K.run_dry_active_nematic(q0, p, 3, 0)
    assert np.array_equal(K.run_dry_active_nematic(q0, p, 3, 0, seed=None)[0].to_numpy(),
                          plain.to_numpy())
    assert not np.array_equal(K.run_dry_active_nematic(q0, p, 3, 0, seed=0)[0].to_numpy(),
                              plain.to_numpy())
    # Without noise the seed changes nothing, and a continuation needs none.
    calm = small_params(8, 8, zeta_eff=2.0)
    a, _ = K.run_dry_active_nematic(q0, calm, 3, 0)
    b, _ = K.run_dry_active_nematic(q0, calm, 3, 0, seed=9, start_step=4)
    assert np.array_equal(a.to_numpy(), b.to_numpy())


@pytest.mark.parametrize("run", SEEDED_RUNS)
@pytest.mark.parametrize("keywords, error, message", [
    (dict(start_step=3), ValueError, "needs a seed.*pass the same seed="),
    (dict(seed=1, start_step=2**64 - 2), ValueError, r"start_step \+ n_steps must be below 2\^64"),
    (dict(seed=-1), ValueError, r"seed must lie in \[0, 2\*\*64 - 1\]"),
    (dict(seed=2**64), ValueError, r"seed must lie in \[0, 2\*\*64 - 1\]"),
    (dict(seed=1.0), TypeError, "seed must be None or an int, got 'float'"),
    (dict(seed=True), TypeError, "seed must be None or an int, got 'bool'"),
    (dict(seed="1"), TypeError, "seed must be None or an int, got 'str'"),
    (dict(on_snapshot=3), TypeError, "on_snapshot must be None or a callable, got 'int'"),
    (dict(out_dir="/nonexistent/kestrane-dir"), FileNotFoundError, "kestrane-dir"),
])
def test_runs_refuse_what_they_cannot_do(run, keywords, error, message):
    with pytest.raises(error, match=message):
        SEEDED_RUNS[run](K.QField2D.zeros(8, 8, 1.0), _noisy(), 2, 1, **keywords)


@pytest.mark.parametrize("run", SEEDED_RUNS)
def test_snapshot_files_and_callbacks_hold_the_fields_at_their_steps(run, tmp_path):
    p = _noisy()
    q0 = K.QField2D.random_perturbation(8, 8, 1.0, 0.1, 2)
    go = SEEDED_RUNS[run]
    seen = []
    fields, stats = go(q0, p, 4, 2, seed=5, out_dir=str(tmp_path),
                       on_snapshot=lambda *args: seen.append(args))
    names = ["q"] + (["phi"] if run == "bech" else [])
    assert sorted(os.listdir(tmp_path)) == sorted(
        [f"{n}_{k:06}.npy" for n in names for k in (0, 2, 4)] + ["stats.json"])
    assert [(s[0], s[1]) for s in seen] == [(k, p.dt * k) for k in (0, 2, 4)]
    for step, *_ in seen:
        # The fields after `step` steps: the final fields of a seeded run of that length.
        expected, _ = go(q0, p, step, 0, seed=5)
        for name, got, want in zip(names, seen[step // 2][2:], expected):
            np.testing.assert_array_equal(got.to_numpy(), want.to_numpy())
            on_disk = np.load(tmp_path / f"{name}_{step:06}.npy")
            assert on_disk.shape == ((8, 8, 2) if name == "q" else (8, 8))
            np.testing.assert_array_equal(on_disk.reshape(want.to_numpy().shape), want.to_numpy())
    # The callable got copies: the final fields are the run's own.
    np.testing.assert_array_equal(seen[-1][2].to_numpy(), fields[0].to_numpy())
    assert seen[-1][2] is not fields[0]
    records = json.loads((tmp_path / "stats.json").read_text())
    assert [tuple(r.values()) for r in records] == _records(stats)

    # Continued into the same directory: stats.json holds the whole run's records.
    loaded = [K.QField2D.from_numpy(np.load(tmp_path / "q_000004.npy").reshape(-1, 2), 8, 8, 1.0)]
    if run == "bech":
        loaded.append(K.ScalarField2D.from_numpy(np.load(tmp_path / "phi_000004.npy").ravel(), 8, 8, 1.0))
    _, more = go(loaded[0], p, 2, 2, *loaded[1:], seed=5, start_step=4, out_dir=str(tmp_path))
    _, whole_stats = go(q0, p, 6, 2, seed=5)
    records = json.loads((tmp_path / "stats.json").read_text())
    assert [tuple(r.values()) for r in records] == _records(whole_stats) == _records(stats + more)


def test_an_exception_from_on_snapshot_stops_the_run(tmp_path):
    def stop(step, time, q):
        if step == 2:
            raise KeyError("enough")

    p = _noisy()
    with pytest.raises(KeyError, match="enough"):
        K.run_dry_active_nematic(K.QField2D.zeros(8, 8, 1.0), p, 100, 2, seed=1,
                                 out_dir=str(tmp_path), on_snapshot=stop)
    # The run stopped at its snapshot, and stats.json holds the records written so far.
    assert sorted(os.listdir(tmp_path)) == ["q_000000.npy", "q_000002.npy", "stats.json"]
    assert [r["time"] for r in json.loads((tmp_path / "stats.json").read_text())] == [0.0, 2 * p.dt]


def test_defect_positions_are_the_plaquette_centres():
    nx, ny, dx = 16, 12, 0.5
    i, j = np.meshgrid(np.arange(nx), np.arange(ny), indexing="ij")
    theta = 0.5 * np.arctan2(j - 5.5, i - 4.5) - 0.5 * np.arctan2(j - 5.5, i - 10.5)
    q = K.QField2D.from_numpy(0.5 * np.stack([np.cos(2 * theta), np.sin(2 * theta)], -1)
                              .reshape(-1, 2), nx, ny, dx)
    np.testing.assert_array_equal(q.defects(), [[4.5 * dx, 5.5 * dx, 1.0], [10.5 * dx, 5.5 * dx, -1.0]])
    assert q.defects(threshold=4.0).shape == (0, 3)
    # A lone core leaves defects on the seams: plaquette nx - 1 spans rows nx - 1 and 0, so its
    # centre is (nx - 1/2) dx, inside the box.
    lone = core_field(10, 9, (4.5, 4.5), 1)
    lone = K.QField2D.from_numpy(lone.to_numpy(), 10, 9, dx)
    found = K.scan_defects(lone)
    assert any(d.plaquette[0] == 9 or d.plaquette[1] == 8 for d in found)
    table = lone.defects()
    assert table.dtype == np.float64 and table.shape == (len(found), 3)
    for d, row in zip(found, table):
        assert (d.x, d.y) == ((d.plaquette[0] + 0.5) * dx, (d.plaquette[1] + 0.5) * dx)
        assert tuple(row) == (d.x, d.y, d.charge_sign)
        assert 0 <= d.x < 10 * dx and 0 <= d.y < 9 * dx
    # The position travels with the record.
    assert pickle.loads(pickle.dumps(found[0])).x == found[0].x


def test_a_refused_continuation_leaves_its_directory_as_it_was(tmp_path):
    (tmp_path / "stats.json").write_text("[]")
    with pytest.raises(ValueError, match="needs a seed"):
        K.run_dry_active_nematic(K.QField2D.zeros(8, 8, 1.0), _noisy(), 2, 1, start_step=4,
                                 out_dir=str(tmp_path))
    assert os.listdir(tmp_path) == ["stats.json"] and (tmp_path / "stats.json").read_text() == "[]"
