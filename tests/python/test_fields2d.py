"""QField2D, ScalarField2D and VelocityField2D against closed forms and NumPy re-derivations."""

import math

import numpy as np
import pytest

import kestrane

Q = kestrane.QField2D
S = kestrane.ScalarField2D
NAN, INF = float("nan"), float("inf")
U64_MAX = 2**64 - 1


def same(a, b):
    """Equal, with NaN equal to NaN."""
    return a == b or (isinstance(a, float) and math.isnan(a) and math.isnan(b))


# ---------------------------------------------------------------------------------------
# QField2D observables.

# q1, q2, S, theta, |q|
UNIFORM = [
    (0.25, 0.0, 0.5, 0.0, 0.25),
    (-0.1, 0.0, 0.2, math.pi / 2, 0.1),
    (-0.1, -0.0, 0.2, -math.pi / 2, 0.1),
    (0.0, 0.3, 0.6, math.pi / 4, 0.3),
    (0.0, -0.3, 0.6, -math.pi / 4, 0.3),
    (0.3, 0.4, 1.0, math.atan(4 / 3) / 2, 0.5),
    (0.0, 0.0, 0.0, 0.0, 0.0),
]


@pytest.mark.parametrize("q1, q2, s, theta, norm", UNIFORM)
def test_uniform_field_observables(q1, q2, s, theta, norm):
    q = Q.uniform(4, 4, 1.0, q1, q2)
    assert len(q) == 16
    np.testing.assert_allclose(q.order_param(), np.full(16, s), rtol=1e-15, atol=0)
    np.testing.assert_allclose(q.director_angle(), np.full(16, theta), rtol=1e-15, atol=0)
    assert q.mean_order_param() == pytest.approx(s, rel=1e-15, abs=0)
    assert q.max_norm() == pytest.approx(norm, rel=1e-15, abs=0)
    np.testing.assert_array_equal(q.to_numpy(), np.tile([q1, q2], (16, 1)))


def test_quarter_uniform_field_is_exact():
    q = Q.uniform(4, 4, 1.0, 0.25, 0.0)
    assert q.order_param().tolist() == [0.5] * 16
    assert q.director_angle().tolist() == [0.0] * 16
    assert (q.mean_order_param(), q.max_norm()) == (0.5, 0.25)
    assert Q.uniform(1, 1, 1.0, -0.1, 0.0).director_angle().tolist() == [math.pi / 2]


@pytest.mark.parametrize("nx, ny", [(1, 1), (3, 7), (16, 9)])
def test_q_observables_match_numpy_on_random_data(rng, nx, ny):
    arr = rng.normal(size=(nx * ny, 2)) * rng.choice([1e-3, 1.0, 1e3], size=(nx * ny, 1))
    q = Q.from_numpy(arr, nx, ny, 0.3)
    s = 2 * np.hypot(arr[:, 0], arr[:, 1])
    np.testing.assert_allclose(q.order_param(), s, rtol=1e-15)
    np.testing.assert_allclose(q.director_angle(), np.arctan2(arr[:, 1], arr[:, 0]) / 2, rtol=1e-15)
    assert np.all(np.abs(q.director_angle()) <= np.pi / 2)
    assert q.mean_order_param() == pytest.approx(s.sum() / (nx * ny), rel=1e-13)
    assert q.max_norm() == pytest.approx(np.hypot(arr[:, 0], arr[:, 1]).max(), rel=1e-15)


def test_max_norm_skips_nan_and_starts_from_zero():
    arr = np.array([[NAN, 0.0], [0.3, 0.4], [0.1, NAN], [-0.2, 0.0]])
    q = Q.from_numpy(arr, 2, 2, 1.0)
    assert q.max_norm() == pytest.approx(0.5, rel=1e-15)
    assert math.isnan(q.mean_order_param())
    assert Q.from_numpy(np.full((4, 2), NAN), 2, 2, 1.0).max_norm() == 0.0


@pytest.mark.parametrize("nx, ny", [(0, 5), (5, 0), (0, 0), (0, U64_MAX)])
def test_empty_q_field(nx, ny):
    q = Q.zeros(nx, ny, 1.0)
    assert (q.nx, q.ny, len(q)) == (nx, ny, 0)
    assert q.to_numpy().shape == (0, 2)
    assert q.order_param().shape == (0,) and q.director_angle().shape == (0,)
    assert math.isnan(q.mean_order_param())
    assert q.max_norm() == 0.0


# ---------------------------------------------------------------------------------------
# The perturbation stream, re-derived with Python integers.

def perturbation_oracle(nx, ny, amplitude, seed):
    state = (seed + 1) % 2**64
    values = []
    for _ in range(2 * nx * ny):
        state = (state * 6364136223846793005 + 1442695040888963407) % 2**64
        h = (state >> 32) / 4294967295.0
        values.append(amplitude * (2.0 * h - 1.0))
    return np.array(values, dtype=np.float64).reshape(nx * ny, 2)


@pytest.mark.parametrize("nx, ny, amplitude, seed", [
    (3, 4, 0.5, 0),
    (5, 2, 1e-3, 42),
    (1, 1, 1.0, U64_MAX),                 # state wraps to 0
    (4, 4, 2.5, 12345678901234567890),
    (2, 3, 0.0, 7),
    (2, 2, -1.0, 3),
])
def test_random_perturbation_follows_the_congruential_stream(nx, ny, amplitude, seed):
    q = Q.random_perturbation(nx, ny, 0.75, amplitude, seed)
    np.testing.assert_array_equal(q.to_numpy(), perturbation_oracle(nx, ny, amplitude, seed))
    assert (q.nx, q.ny, q.dx) == (nx, ny, 0.75)


def test_first_vertex_of_seed_zero():
    # State 1 advanced once gives q1 and twice gives q2.
    s1 = (6364136223846793005 + 1442695040888963407) % 2**64
    s2 = (s1 * 6364136223846793005 + 1442695040888963407) % 2**64
    first = Q.random_perturbation(1, 1, 1.0, 1.0, 0).to_numpy()[0]
    assert first.tolist() == [2 * (s1 >> 32) / 4294967295.0 - 1, 2 * (s2 >> 32) / 4294967295.0 - 1]


def test_random_perturbation_is_reproducible_and_bounded():
    a = Q.random_perturbation(40, 30, 1.0, 0.01, 99).to_numpy()
    assert np.array_equal(a, Q.random_perturbation(40, 30, 1.0, 0.01, 99).to_numpy())
    assert not np.array_equal(a, Q.random_perturbation(40, 30, 1.0, 0.01, 100).to_numpy())
    assert np.all(np.abs(a) <= 0.01)
    assert a.min() < -0.009 and a.max() > 0.009


# ---------------------------------------------------------------------------------------
# NumPy round trips and shape errors.

def test_q_round_trip_is_exact_and_independent():
    f = Q.random_perturbation(5, 6, 0.2, 0.7, 4)
    exported = f.to_numpy()
    g = Q.from_numpy(exported, 5, 6, 0.2)
    assert np.array_equal(g.to_numpy(), exported)
    assert (g.nx, g.ny, g.dx, repr(g)) == (f.nx, f.ny, f.dx, repr(f))
    exported[:] = 1.0
    assert np.array_equal(f.to_numpy(), g.to_numpy())


def test_scalar_round_trip_is_exact_and_independent(rng):
    values = rng.normal(size=35)
    values[3] = NAN
    values[4] = -INF
    f = S.from_numpy(values, 5, 7, 0.1)
    out = f.to_numpy()
    np.testing.assert_array_equal(out, values)
    out[:] = 0.0
    np.testing.assert_array_equal(f.to_numpy(), values)


def test_row_k_is_vertex_i_ny_plus_j():
    arr = np.stack([np.arange(12.0), -np.arange(12.0)], axis=1)
    q = Q.from_numpy(arr, 3, 4, 1.0)
    grid = q.to_numpy().reshape(3, 4, 2)
    assert grid[2, 1].tolist() == [9.0, -9.0]
    assert q.order_param().reshape(3, 4)[1, 3] == pytest.approx(2 * math.hypot(7, 7))


@pytest.mark.parametrize("field, arr, nx, ny, message", [
    (Q, np.zeros((16, 3)), 4, 4, "expected shape (16, 2), got (16, 3)"),
    (Q, np.zeros((15, 2)), 4, 4, "expected shape (16, 2), got (15, 2)"),
    (Q, np.zeros((0, 2)), 2, 1, "expected shape (2, 2), got (0, 2)"),
    (Q, np.zeros((6, 2)), 0, 6, "expected shape (0, 2), got (6, 2)"),
    (Q, np.zeros((2, 16)), 4, 4, "expected shape (16, 2), got (2, 16)"),
    (S, np.zeros(15), 4, 4, "expected length 16, got 15"),
    (S, np.zeros(17), 4, 4, "expected length 16, got 17"),
    (S, np.zeros(3), 0, 9, "expected length 0, got 3"),
])
def test_shape_errors(field, arr, nx, ny, message):
    with pytest.raises(ValueError) as info:
        field.from_numpy(arr, nx, ny, 1.0)
    assert str(info.value) == message


def test_flat_array_for_a_q_field_is_a_type_error():
    with pytest.raises(TypeError, match=r"^argument 'arr': "):
        Q.from_numpy(np.zeros(32), 4, 4, 1.0)


# ---------------------------------------------------------------------------------------
# ScalarField2D observables.

def gradient_sq_oracle(phi, dx):
    gx = (np.roll(phi, -1, axis=0) - np.roll(phi, 1, axis=0)) / (2 * dx)
    gy = (np.roll(phi, -1, axis=1) - np.roll(phi, 1, axis=1)) / (2 * dx)
    return float(np.mean(gx**2 + gy**2))


@pytest.mark.parametrize("nx, ny", [(1, 1), (1, 6), (6, 1), (2, 2), (3, 7), (16, 11)])
def test_scalar_observables_match_numpy(rng, nx, ny):
    dx = float(rng.uniform(0.1, 3.0))
    phi = rng.normal(loc=0.4, scale=0.3, size=(nx, ny))
    s = S.from_numpy(phi.ravel(), nx, ny, dx)
    assert s.mean_value() == pytest.approx(phi.mean(), rel=1e-13)
    assert s.variance() == pytest.approx(phi.var(), rel=1e-9, abs=1e-15)
    assert s.max_value() == phi.max() and s.min_value() == phi.min()
    assert s.mean_gradient_sq() == pytest.approx(gradient_sq_oracle(phi, dx), rel=1e-12, abs=1e-300)
    assert len(s) == nx * ny


@pytest.mark.parametrize("nx, ny, m, dx", [(8, 3, 1, 1.0), (12, 5, 2, 0.5), (7, 1, 3, 2.0)])
def test_gradient_of_a_single_fourier_mode(nx, ny, m, dx):
    # Central differences turn sin(k i) into cos(k i) sin(k) / dx, whose square averages to half.
    k = 2 * math.pi * m / nx
    phi = np.sin(k * np.arange(nx))[:, None] * np.ones((1, ny))
    s = S.from_numpy(phi.ravel(), nx, ny, dx)
    assert s.mean_gradient_sq() == pytest.approx(math.sin(k) ** 2 / (2 * dx * dx), rel=1e-12)
    transposed = S.from_numpy(phi.T.ravel(), ny, nx, dx)
    assert transposed.mean_gradient_sq() == pytest.approx(s.mean_gradient_sq(), rel=1e-12)


def test_uniform_scalar_field():
    s = S.uniform(3, 5, 0.5, 2.0)
    assert (s.mean_value(), s.variance(), s.mean_gradient_sq(), len(s)) == (2.0, 0.0, 0.0, 15)
    assert (s.max_value(), s.min_value()) == (2.0, 2.0)
    assert S.zeros(3, 5, 0.5).to_numpy().tolist() == [0.0] * 15


@pytest.mark.parametrize("val", [0.1, 1 / 3, -7.3, 1e-8, 12345.678])
def test_variance_never_negative(val):
    assert S.uniform(7, 9, 1.0, val).variance() >= 0.0


@pytest.mark.parametrize("values, mean, var, vmax, vmin", [
    ([NAN, 1.0, 3.0], NAN, 0.0, 3.0, 1.0),         # NaN skipped by max/min, poisons the rest
    ([NAN, NAN], NAN, 0.0, -INF, INF),
    ([INF, 1.0], INF, 0.0, INF, 1.0),
    ([-INF, 1.0], -INF, 0.0, 1.0, -INF),
])
def test_non_finite_values(values, mean, var, vmax, vmin):
    s = S.from_numpy(np.array(values), 1, len(values), 1.0)
    got = (s.mean_value(), s.variance(), s.max_value(), s.min_value())
    assert all(same(a, b) for a, b in zip(got, (mean, var, vmax, vmin))), got


# Huge empty grids: nothing may be walked or allocated per row or column.
@pytest.mark.parametrize("nx, ny", [(0, 3), (3, 0), (0, 0), (0, 2**63), (2**63, 0)])
def test_empty_scalar_field(nx, ny):
    s = S.zeros(nx, ny, 1.0)
    assert len(s) == 0 and s.to_numpy().shape == (0,)
    assert math.isnan(s.mean_value())
    assert s.variance() == 0.0
    assert (s.max_value(), s.min_value()) == (-INF, INF)
    assert math.isnan(s.mean_gradient_sq())  # a zero sum over a zero area


# ---------------------------------------------------------------------------------------
# Grid properties and reprs.

@pytest.mark.parametrize("dx", [0.5, -2.0, 0.0, NAN, INF])
def test_grid_is_stored_as_given(dx):
    for field in (Q.zeros(3, 2, dx), S.zeros(3, 2, dx), Q.uniform(3, 2, dx, 0.0, 0.0)):
        assert (field.nx, field.ny) == (3, 2)
        assert type(field.nx) is int and type(field.dx) is float
        assert same(field.dx, dx)


REPRS = [
    (lambda: Q.zeros(2, 3, 0.5), "QField2D(nx=2, ny=3, dx=0.500, <S>=0.0000)"),
    (lambda: Q.uniform(1, 2, 0.25, 0.3, 0.4), "QField2D(nx=1, ny=2, dx=0.250, <S>=1.0000)"),
    (lambda: Q.uniform(2, 2, 2 / 3, 0.0, -0.0625), "QField2D(nx=2, ny=2, dx=0.667, <S>=0.1250)"),
    (lambda: Q.zeros(1, 1, 1234.5678), "QField2D(nx=1, ny=1, dx=1234.568, <S>=0.0000)"),
    (lambda: Q.zeros(0, 4, NAN), "QField2D(nx=0, ny=4, dx=NaN, <S>=NaN)"),
    (lambda: Q.zeros(0, U64_MAX, INF), f"QField2D(nx=0, ny={U64_MAX}, dx=inf, <S>=NaN)"),
    (lambda: Q.uniform(1, 1, -INF, INF, 0.0), "QField2D(nx=1, ny=1, dx=-inf, <S>=inf)"),
    (lambda: S.uniform(3, 5, 0.5, 2.0),
     "ScalarField2D(nx=3, ny=5, dx=0.500, <φ>=2.0000, Var[φ]=0.0000e0)"),
    (lambda: S.from_numpy(np.array([0.0, 1.0]), 1, 2, 1.0),
     "ScalarField2D(nx=1, ny=2, dx=1.000, <φ>=0.5000, Var[φ]=2.5000e-1)"),
    (lambda: S.from_numpy(np.array([0.0, 10.0]), 2, 1, 1.0),
     "ScalarField2D(nx=2, ny=1, dx=1.000, <φ>=5.0000, Var[φ]=2.5000e1)"),
    (lambda: S.from_numpy(np.array([0.0, 0.02]), 2, 1, 1.0),
     "ScalarField2D(nx=2, ny=1, dx=1.000, <φ>=0.0100, Var[φ]=1.0000e-4)"),
    (lambda: S.from_numpy(np.array([-1000.0, 1000.0]), 2, 1, 1.0),
     "ScalarField2D(nx=2, ny=1, dx=1.000, <φ>=0.0000, Var[φ]=1.0000e6)"),
    (lambda: S.from_numpy(np.array([0.0, 2e150]), 2, 1, 1.0),
     "ScalarField2D(nx=2, ny=1, dx=1.000, <φ>=" + format(1e150, ".4f") + ", Var[φ]=1.0000e300)"),
    (lambda: S.from_numpy(np.array([0.0, 2e-150]), 2, 1, 1.0),
     "ScalarField2D(nx=2, ny=1, dx=1.000, <φ>=0.0000, Var[φ]=1.0000e-300)"),
    (lambda: S.from_numpy(np.array([-3.0, -1.0]), 2, 1, 0.1),
     "ScalarField2D(nx=2, ny=1, dx=0.100, <φ>=-2.0000, Var[φ]=1.0000e0)"),
    (lambda: S.from_numpy(np.array([NAN, 1.0]), 2, 1, 1.0),
     "ScalarField2D(nx=2, ny=1, dx=1.000, <φ>=NaN, Var[φ]=0.0000e0)"),
    (lambda: S.from_numpy(np.array([-INF, 1.0]), 2, 1, 1.0),
     "ScalarField2D(nx=2, ny=1, dx=1.000, <φ>=-inf, Var[φ]=0.0000e0)"),
    (lambda: S.zeros(0, 3, 1.0), "ScalarField2D(nx=0, ny=3, dx=1.000, <φ>=NaN, Var[φ]=0.0000e0)"),
]


@pytest.mark.parametrize("make, text", REPRS, ids=[t for _, t in REPRS])
def test_repr(make, text):
    assert repr(make()) == text


def test_velocity_field():
    if not hasattr(kestrane, "stokes_solve"):
        pytest.skip("velocity fields are only made by stokes_solve, not registered yet")
    p = kestrane.ActiveNematicParams.default_test()
    v = kestrane.stokes_solve(Q.zeros(3, 4, 0.5), p)
    assert repr(v) == "VelocityField2D(nx=3, ny=4, dx=0.500)"
    arr = v.to_numpy()
    assert arr.shape == (12, 2) and arr.dtype == np.float64
    assert (v.nx, v.ny, v.dx) == (3, 4, 0.5)


# ---------------------------------------------------------------------------------------
# Docstrings that users read.

DOCS = [
    (Q, ["2D Q-tensor field with numpy interop.", "i*ny + j", "(nx*ny, 2)", "(nx, ny, 2)"]),
    (Q.to_numpy, ["Export as numpy array of shape (nx*ny, 2). Reshape in Python:\n"
                  "q_arr = q_field.to_numpy().reshape(nx, ny, 2)"]),
    (Q.order_param, ["Scalar order parameter S = 2*sqrt(q1^2 + q2^2), shape (nx*ny,).",
                     "Reshape in Python: S = q_field.order_param().reshape(nx, ny)"]),
    (Q.director_angle, ["Director angle theta = atan2(q2, q1)/2 in [-pi/2, pi/2], shape (nx*ny,)."]),
    (Q.from_numpy, ["(nx*ny, 2)", "copied"]),
    (S, ["2D scalar field φ(x,y) with numpy interop.",
         "Used for the lipid volume fraction in the BECH simulation.",
         "numpy conversions use a 1D array of length nx*ny; reshape in Python to (nx, ny)."]),
    (S.from_numpy, ["Import from a 1D numpy array of length nx*ny."]),
    (S.to_numpy, ["Export as 1D numpy array of length nx*ny. Reshape in Python to (nx, ny)."]),
    (kestrane.VelocityField2D, ["2D velocity field with numpy interop."]),
    (kestrane.VelocityField2D.to_numpy,
     ["Export as numpy array of shape (nx*ny, 2). Reshape to (nx, ny, 2) in Python."]),
]


@pytest.mark.parametrize("obj, pieces", DOCS)
def test_docstrings(obj, pieces):
    for piece in pieces:
        assert piece in obj.__doc__
    if isinstance(obj, type):
        assert obj.__doc__.startswith(pieces[0])


# ---------------------------------------------------------------------------------------
# ParaView files of the 2D fields, read back with VTK's own reader.

def _planar_tensor(f):
    """[[q1, q2, 0], [q2, -q1, 0], [0, 0, 0]] row by row."""
    q1, q2 = f.to_numpy().T
    z = 0 * q1
    return np.stack([q1, q2, z, q2, -q1, z, z, z, z], -1)


def _stokes_flow():
    from grid_params import params_2d
    p = params_2d(5, 4, 0.5, zeta_eff=3.0)
    return kestrane.stokes_solve(Q.random_perturbation(5, 4, 0.5, 0.3, 2), p)


@pytest.mark.parametrize("make, expected", [
    (lambda: Q.random_perturbation(5, 4, 0.5, 0.3, 1), lambda f: {
        "Q": _planar_tensor(f), "S": f.order_param()[:, None],
        "director": np.stack([np.cos(f.director_angle()), np.sin(f.director_angle()),
                              0 * f.director_angle()], -1)}),
    (lambda: S.from_numpy(np.linspace(-1, 1, 20), 5, 4, 0.5),
     lambda f: {"phi": f.to_numpy()[:, None]}),
    (_stokes_flow, lambda f: {"velocity": np.concatenate([f.to_numpy(), [[0.0]] * 20], 1)}),
], ids=["q", "phi", "velocity"])
def test_fields_as_image_data(tmp_path, make, expected):
    from test_vtk import read
    pytest.importorskip("vtkmodules")
    field = make()
    field.save_vtk(tmp_path / "field.vti")
    image, arrays, _ = read(tmp_path / "field.vti")
    assert image.GetDimensions() == (5, 4, 1) and image.GetSpacing() == (0.5, 0.5, 0.5)
    want = expected(field)
    assert sorted(arrays) == sorted(want)
    for name, values in want.items():
        # VTK points run x fastest: point (i, j) has id i + nx j; the field's vertex is i ny + j.
        got = arrays[name].reshape(4, 5, -1).transpose(1, 0, 2).reshape(20, -1)
        np.testing.assert_allclose(got, values, rtol=1e-15, atol=0, err_msg=name)
