"""QField3D, ScalarField3D, VelocityField3D: constructors, arrays, observables, reprs."""

import math

import numpy as np
import pytest

import kestrane
from failures import internal_failure_text

Q, S, V = kestrane.QField3D, kestrane.ScalarField3D, kestrane.VelocityField3D


def random_q(rng, n, scale=0.3):
    return rng.uniform(-scale, scale, size=(n, 5))


def full_tensors(arr):
    q11, q12, q13, q22, q23 = arr.reshape(-1, 5).T
    t = np.empty((len(q11), 3, 3))
    t[:, 0, 0], t[:, 1, 1], t[:, 2, 2] = q11, q22, -(q11 + q22)
    t[:, 0, 1] = t[:, 1, 0] = q12
    t[:, 0, 2] = t[:, 2, 0] = q13
    t[:, 1, 2] = t[:, 2, 1] = q23
    return t


def test_uniaxial_observables():
    f = Q.uniform(2, 2, 2, 1.0, 2 / 3, 0, 0, -1 / 3, 0)
    np.testing.assert_allclose(f.scalar_order(), np.ones(8), atol=1e-15)
    np.testing.assert_allclose(f.biaxiality(), np.zeros(8), atol=1e-15)
    assert f.mean_s() == pytest.approx(1.0, abs=1e-15)
    assert f.max_norm() == pytest.approx(math.sqrt(4 / 9 + 1 / 9 + 1 / 9), abs=1e-15)
    assert f.q.shape == (2, 2, 2, 5)
    z = Q.zeros(3, 2, 2, 1.0)
    assert not z.scalar_order().any() and not z.biaxiality().any() and z.max_norm() == 0.0


@pytest.mark.parametrize("kind", ["random", "nearly degenerate", "uniaxial"])
def test_eigen_observables_match_numpy(rng, kind):
    n = 4 * 3 * 5
    arr = random_q(rng, n)
    if kind == "nearly degenerate":
        arr[:, 1:3] = rng.uniform(-1e-9, 1e-9, size=(n, 2))
        arr[:, 4] = 0.0
        arr[:, 3] = arr[:, 0] + rng.uniform(-1e-10, 1e-10, size=n)
    elif kind == "uniaxial":
        d = rng.normal(size=(n, 3))
        d /= np.linalg.norm(d, axis=1)[:, None]
        t = 0.6 * (d[:, :, None] * d[:, None, :] - np.eye(3) / 3)
        arr = np.stack([t[:, 0, 0], t[:, 0, 1], t[:, 0, 2], t[:, 1, 1], t[:, 1, 2]], axis=1)
    f = Q.from_numpy(arr, 4, 3, 5, 1.0)
    lam = np.linalg.eigvalsh(full_tensors(arr))
    np.testing.assert_allclose(f.scalar_order(), 1.5 * lam[:, 2], rtol=0, atol=4e-15)
    np.testing.assert_allclose(f.biaxiality(), lam[:, 1] - lam[:, 0], rtol=0, atol=4e-15)
    assert f.mean_s() == pytest.approx(np.mean(1.5 * lam[:, 2]), abs=4e-15)
    full = np.concatenate([arr, -(arr[:, :1] + arr[:, 3:4])], axis=1)
    assert f.max_norm() == pytest.approx(np.sqrt((full ** 2).sum(axis=1)).max(), rel=1e-15)


def test_random_perturbation_stream_and_range():
    expected = [-0.17542473196859332, -0.11776070348832657, -0.14038279235264484,
                -0.4885444910653465, -0.004729931316169056, -0.47943476044025424,
                0.3572473990158933, 0.34550880786836924, -0.20511432733879809,
                -0.4257662089655616]
    assert Q.random_perturbation(1, 1, 2, 1.0, 0.5, 0).q.ravel().tolist() == expected
    a = Q.random_perturbation(4, 4, 4, 1.0, 0.001, 42).q
    assert np.array_equal(a, Q.random_perturbation(4, 4, 4, 1.0, 0.001, 42).q)
    assert a.min() >= -0.001 and a.max() < 0.001
    assert Q.random_perturbation(0, 4, 4, 1.0, 0.0, 1).q.shape == (0, 4, 4, 5)
    for amp in (0.0, -1.0, float("nan")):
        assert internal_failure_text(
            lambda: Q.random_perturbation(2, 2, 2, 1.0, amp, 0)) == "cannot sample empty range"
    assert internal_failure_text(
        lambda: Q.random_perturbation(1, 1, 1, 1.0, float("inf"), 0)).endswith("NonFinite")


def test_reprs():
    assert repr(Q.uniform(2, 2, 2, 0.5, 0.4, 0.0, 0.0, -0.2, 0.0)) == \
        "QField3D(nx=2, ny=2, nz=2, dx=0.500, <S>=0.6000)"
    assert repr(S.uniform(2, 2, 2, 0.5, 1.25)) == "ScalarField3D(nx=2, ny=2, nz=2, dx=0.500, mean=1.2500)"
    assert repr(V.zeros(2, 2, 2, 0.5)) == "VelocityField3D(nx=2, ny=2, nz=2, dx=0.500)"


@pytest.mark.parametrize("dims", [(0, 3, 3), (3, 0, 3), (3, 3, 0)])
def test_empty_grids(dims):
    f = Q.zeros(*dims, 1.0)
    assert math.isnan(f.mean_s()) and f.max_norm() == 0.0
    assert f.scalar_order().shape == (0,) and f.biaxiality().shape == (0,)
    assert f.q.shape == (*dims, 5)
    assert Q.from_numpy(np.zeros((0, 5)), *dims, 1.0).q.shape == (*dims, 5)
    s = S.uniform(*dims, 1.0, 2.0)
    assert math.isnan(s.mean()) and s.max() == -math.inf and s.phi.shape == (0,)
    assert V.uniform(*dims, 1.0, [1, 2, 3]).u.shape == (*dims, 3)


def test_numpy_round_trip_and_strides(rng):
    f = Q.random_perturbation(3, 2, 4, 0.7, 0.2, 5)
    g = Q.from_numpy(f.q.reshape(-1, 5), 3, 2, 4, 0.7)
    assert np.array_equal(f.q, g.q) and g.dx == 0.7 and (g.nx, g.ny, g.nz) == (3, 2, 4)
    big = random_q(rng, 48)
    assert np.array_equal(Q.from_numpy(big[::2], 2, 3, 4, 1.0).q.reshape(-1, 5), big[::2])
    assert np.array_equal(Q.from_numpy(np.asfortranarray(big[:24]), 2, 3, 4, 1.0).q.reshape(-1, 5),
                          big[:24])
    phi = rng.normal(size=24)
    s = S.from_numpy(phi[::-1], 2, 3, 4, 1.0)
    assert np.array_equal(s.phi, phi[::-1])
    assert s.mean() == pytest.approx(phi.mean()) and s.max() == phi.max()
    u = V.uniform(2, 1, 3, 1.0, (1.0, -2.0, 0.5)).u
    assert u.shape == (2, 1, 3, 3) and np.array_equal(u[1, 0, 2], [1.0, -2.0, 0.5])
    out = f.q
    out[...] = 9.0
    assert not np.array_equal(f.q, out)  # returned arrays are copies


def test_bad_input():
    with pytest.raises(ValueError, match=r"^expected shape \(8, 5\), got \(8, 4\)$"):
        Q.from_numpy(np.zeros((8, 4)), 2, 2, 2, 1.0)
    with pytest.raises(ValueError, match=r"^expected array of length 8, got 9$"):
        S.from_numpy(np.zeros(9), 2, 2, 2, 1.0)
    with pytest.raises(TypeError, match="^argument 'arr': "):
        Q.from_numpy(np.zeros((8, 5), dtype=np.float32), 2, 2, 2, 1.0)
    with pytest.raises(TypeError, match="^argument 'arr': "):
        S.from_numpy(np.zeros((2, 4)), 2, 2, 2, 1.0)
    with pytest.raises(ValueError, match=r"expected a sequence of length 3 \(got 2\)"):
        V.uniform(2, 2, 2, 1.0, [1.0, 2.0])
    with pytest.raises(TypeError, match="^argument 'u': "):
        V.uniform(2, 2, 2, 1.0, "abc")
    with pytest.raises(TypeError, match="^argument 'nz': "):
        Q.zeros(2, 2, 2.0, 1.0)
    with pytest.raises(OverflowError):
        Q.zeros(2, -2, 2, 1.0)
    for cls in (Q, S, V):
        with pytest.raises(TypeError):
            cls()
    arr = np.zeros((2, 5))
    arr[0, 0] = np.nan
    f = Q.from_numpy(arr, 1, 1, 2, 1.0)
    assert not math.isnan(f.max_norm())


@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
def test_observables_of_a_vertex_that_is_not_finite_are_nan(bad):
    rng = np.random.default_rng(7)
    arr = rng.uniform(-0.3, 0.3, (8, 5))
    arr[[2, 5], [0, 4]] = bad
    f = Q.from_numpy(arr, 2, 2, 2, 1.0)
    full = np.zeros((8, 3, 3))
    full[:, [0, 0, 0, 1, 1], [0, 1, 2, 1, 2]] = arr
    full = full + np.triu(full, 1).transpose(0, 2, 1)
    full[:, 2, 2] = -(arr[:, 0] + arr[:, 3])
    finite = np.isfinite(arr).all(1)
    values = np.linalg.eigvalsh(full[finite])
    for got, expected in ((f.scalar_order(), 1.5 * values[:, 2]),
                          (f.biaxiality(), values[:, 1] - values[:, 0])):
        assert np.isnan(got[~finite]).all()
        np.testing.assert_allclose(got[finite], expected, atol=1e-14)
    assert math.isnan(f.mean_s())


def test_docstrings():
    assert Q.__doc__.startswith("3D Q-tensor field with numpy interop.\n")
    assert Q.zeros.__doc__ == "All-zero 3D Q-tensor field."
    assert Q.zeros.__text_signature__ == "(nx, ny, nz, dx)"
    assert Q.mean_s.__text_signature__ == "($self)"
    assert "Reshape in Python to (nx, ny, nz)." in Q.scalar_order.__doc__
    assert Q.q.__doc__.startswith("Q-tensor components as a numpy array of shape (nx, ny, nz, 5).")
    assert S.phi.__doc__.startswith("Scalar values as a flat 1D numpy array")
    assert V.u.__doc__.startswith("Velocity components as a numpy array of shape (nx, ny, nz, 3).")
