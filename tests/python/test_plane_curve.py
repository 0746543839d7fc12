"""PlaneCurve: closed forms for the epitrochoid, a periodic spline oracle, the constructors'
checks in order, and the callable constructor calling back into Python."""

import math
import threading

import numpy as np
import pytest
import scipy.interpolate

import kestrane
from kestrane import PlaneCurve

PI = math.pi


def square(per_side, side=1.0):
    """Samples round a square, counter-clockwise, corners included once."""
    t = np.arange(per_side) / per_side * side
    zero, full = np.zeros(per_side), np.full(per_side, side)
    return np.concatenate([np.stack([t, zero], 1), np.stack([full, t], 1),
                           np.stack([side - t, full], 1), np.stack([zero, side - t], 1)])


def test_circle_radius_curvature_and_normal():
    c = PlaneCurve.epitrochoid(1.0, 0.5, 2.0)
    assert c.features == [] and c.period == 2 * PI
    for u in np.linspace(0.0, 2 * PI, 13):
        x, y = c.point(u)
        assert math.hypot(x, y) == pytest.approx(1.5, abs=1e-14)
        assert c.curvature_radius(u) == pytest.approx(1.5, rel=1e-12)
        assert c.speed(u) == pytest.approx(1.5, rel=1e-14)
        nx, ny = c.inward_normal(u)
        assert (nx, ny) == pytest.approx((-x / 1.5, -y / 1.5), abs=1e-13)
        tx, ty = c.tangent(u)
        assert tx * nx + ty * ny == pytest.approx(0.0, abs=1e-15)


def test_nephroid_features_and_cusps():
    c = PlaneCurve.epitrochoid(2.0, 1.0, 1.0)
    assert c.features == [PI / 2, 3 * PI / 2]
    assert PlaneCurve.epitrochoid(1.5, 1.0, 1.0).features == [PI]
    # True cusps: the speed vanishes at (0, +-1/2) and the tangent stays a unit vector.
    assert c.point(PI / 2) == pytest.approx((0.0, 0.5), abs=1e-15)
    assert c.speed(PI / 2) == pytest.approx(0.0, abs=1e-15)
    assert math.hypot(*c.tangent(PI / 2)) == pytest.approx(1.0)


@pytest.mark.parametrize("args, message", [
    ((0.5, 0.5, 1.0), "q must be at least 1"),
    ((float("nan"), 0.5, 1.0), "q must be at least 1"),
    ((1.25, 0.5, 1.0), "q must be a half-integer, so that 2(q - 1) is the cusp count"),
    ((1.25, 0.0, 0.0), "q must be a half-integer, so that 2(q - 1) is the cusp count"),
    ((2.0, 0.0, 1.0), "d must lie in (0, 1]"),
    ((2.0, 1.0001, -1.0), "d must lie in (0, 1]"),
    ((2.0, 1.0, 0.0), "r must be positive"),
    # Walls that could not be meshed: their features alone would fill memory, or their
    # lengths leave the range the curve and mesher arithmetic holds.
    ((2.0**60, 0.5, 1.0), "q must be at most 50001: a wall with more than 100000 cusps cannot be meshed"),
    ((1e15, 2.0, 1.0), "q must be at most 50001: a wall with more than 100000 cusps cannot be meshed"),
    ((50001.5, 0.5, 1.0), "q must be at most 50001: a wall with more than 100000 cusps cannot be meshed"),
    ((2.0, 0.5, 1e101), "r must lie between 1e-100 and 1e100: change the unit of length"),
    ((2.0, 0.5, 1e-101), "r must lie between 1e-100 and 1e100: change the unit of length"),
])
def test_epitrochoid_checks_in_order(args, message):
    with pytest.raises(ValueError) as err:
        PlaneCurve.epitrochoid(*args)
    assert str(err.value) == message


def test_labels():
    assert repr(PlaneCurve.epitrochoid(q=2.0, d=0.9, r=98.0)) == "PlaneCurve.epitrochoid(q=2, d=0.9, r=98)"
    assert repr(PlaneCurve.epitrochoid(1.5)) == "PlaneCurve.epitrochoid(q=1.5, d=0.99, r=1)"
    assert repr(PlaneCurve.from_points(square(3), [0.0, 3.0])) == "PlaneCurve.from_points(n=12, features=2)"
    assert repr(PlaneCurve.from_callable(lambda u: (math.cos(u), math.sin(u)), 8, 1.5)) == \
        "PlaneCurve.from_callable(samples=8, period=1.5)"


def test_spline_through_unit_square_matches_a_periodic_cubic_spline():
    pts = square(1)
    c = PlaneCurve.from_points(pts)
    assert c.period == 4.0
    assert c.point(2.0) == tuple(pts[2])
    assert c.point(6.0) == c.point(2.0)
    closed = np.vstack([pts, pts[:1]])
    oracle = scipy.interpolate.CubicSpline(np.arange(5.0), closed, bc_type="periodic")
    for u in np.linspace(0.0, 4.0, 41):
        assert c.point(u) == pytest.approx(tuple(oracle(u)), abs=1e-14)
        d = oracle(u, 1)
        assert c.speed(u) == pytest.approx(math.hypot(*d), abs=1e-13)
    # A wiggly table, against the same oracle.
    rng = np.random.default_rng(1)
    angles = np.sort(rng.uniform(0, 2 * PI, 17))
    wall = np.stack([np.cos(angles), 1.3 * np.sin(angles)], 1) * rng.uniform(0.8, 1.2, (17, 1))
    c = PlaneCurve.from_points(wall)
    oracle = scipy.interpolate.CubicSpline(np.arange(18.0), np.vstack([wall, wall[:1]]), bc_type="periodic")
    for u in np.linspace(0.0, 17.0, 103):
        assert c.point(u) == pytest.approx(tuple(oracle(u)), abs=1e-12)


@pytest.mark.parametrize("clockwise", [False, True])
def test_inward_normal_either_winding(clockwise):
    pts = square(5)
    if clockwise:
        pts = pts[::-1].copy()
    c = PlaneCurve.from_points(pts)
    for u in np.linspace(0.1, c.period - 0.1, 37):
        p = np.array(c.point(u))
        assert np.dot(c.inward_normal(u), np.array([0.5, 0.5]) - p) > 0


def test_from_points_accepts_what_it_should():
    # A repeated first point is not looked for; -0.0 is a valid feature; views are copied.
    PlaneCurve.from_points(np.vstack([square(2), [[0.0, 0.0]]]))
    assert PlaneCurve.from_points(square(2), [-0.0, 7.5]).features == [0.0, 7.5]
    assert PlaneCurve.from_points(square(2).T.copy().T).point(1.0) == (0.5, 0.0)
    assert PlaneCurve.from_points([[0, 0], [1, 0], [0, 1]]).period == 3.0


TOO_FEW = ("a wall needs at least three points enclosing a non-zero area; check for a repeated "
           "first point or a self-intersection")


@pytest.mark.parametrize("points, features, message", [
    (np.zeros((4, 3)), [99.0], "points must have shape (n, 2)"),
    (square(1), [4.0], "feature 4 is outside the parameter range [0, 4)"),
    (square(1), [1.0, -1.0], "feature -1 is outside the parameter range [0, 4)"),
    (square(1), [float("inf")], "feature inf is outside the parameter range [0, 4)"),
    (np.zeros((0, 2)), None, TOO_FEW),
    ([[0, 0], [1, 1]], None, TOO_FEW),
    ([[0, 0], [1, 1], [2, 2]], None, TOO_FEW),
    ([[0, 0], [1, 0], [0, float("nan")]], None, TOO_FEW),
    (square(1) * 1e308 - 0.5e308, None,
     "the wall reaches 5.000e307 from the origin; coordinates beyond 1e100 cannot be meshed: change the unit of length"),
    (square(1) * 1e154, [1.0],
     "the wall reaches 1.000e154 from the origin; coordinates beyond 1e100 cannot be meshed: change the unit of length"),
    (square(1) * 1e-120, None,
     "the wall spans only 1.000e-120; a wall narrower than 1e-100 cannot be meshed: change the unit of length"),
    (square(1) * 1e-160, None, TOO_FEW),  # its area is below what the spline can tell from zero
])
def test_from_points_checks_in_order(points, features, message):
    with pytest.raises(ValueError) as err:
        PlaneCurve.from_points(points, features)
    assert str(err.value) == message


def test_from_points_argument_errors():
    with pytest.raises(TypeError, match="^argument 'points': "):
        PlaneCurve.from_points(np.zeros(8))
    with pytest.raises(TypeError, match="^argument 'features': "):
        PlaneCurve.from_points(square(2), "ab")


def test_from_callable_calls_back_at_the_sample_parameters():
    seen = []

    def f(u):
        seen.append((u, threading.get_ident()))
        return (math.cos(u), math.sin(u))

    c = PlaneCurve.from_callable(f, 16, features=[PI, -PI / 2, float("nan")])
    assert [u for u, _ in seen] == [i * (2 * PI) / 16 for i in range(16)]
    assert {ident for _, ident in seen} == {threading.get_ident()}
    assert c.period == 16.0
    assert c.features == [8.0, 12.0]  # pi -> samples / 2; -pi/2 wraps to 3 pi / 2
    assert c.point(4.0) == pytest.approx((0.0, 1.0), abs=1e-15)
    assert PlaneCurve.from_callable(lambda u: (math.cos(u), math.sin(u))).period == 1024.0


class Boom(Exception):
    pass


def boom(u):
    raise Boom("from the callable")


@pytest.mark.parametrize("f, kwargs, error, message", [
    (boom, {}, Boom, "from the callable"),
    (lambda u: (1.0, 2.0), {"samples": 2}, ValueError, "samples must be at least 3"),
    (boom, {"samples": 2}, ValueError, "samples must be at least 3"),
    (boom, {"period": 0.0}, ValueError, "period must be positive and finite"),
    (boom, {"period": float("inf")}, ValueError, "period must be positive and finite"),
    (lambda u: [1.0, 2.0], {"samples": 4}, ValueError, "f(0) must return two floats (x, y)"),
    (lambda u: (1.0, 2.0, 3.0), {"samples": 4}, ValueError, "f(0) must return two floats (x, y)"),
    (lambda u: (u, "y"), {"samples": 4, "period": 2.0}, ValueError, "f(0) must return two floats (x, y)"),
    (lambda u: (1.0, 1.0 / (1.0 - u)), {"samples": 4, "period": 4.0}, ZeroDivisionError, "float division by zero"),
    (lambda u: (1.0, math.inf if u > 1 else u), {"samples": 4, "period": 3.0}, ValueError,
     "f(1.5) returned a non-finite point"),
    (lambda u: (1.0, 2.0), {"samples": 5}, ValueError,
     "the sampled wall encloses no area; check the parametrisation and the period"),
    (lambda u: (1e200 * math.cos(u), 1e200 * math.sin(u)), {"samples": 8}, ValueError,
     "the wall reaches 1.000e200 from the origin; coordinates beyond 1e100 cannot be meshed: change the unit of length"),
])
def test_from_callable_failures(f, kwargs, error, message):
    with pytest.raises(error) as err:
        PlaneCurve.from_callable(f, **kwargs)
    assert str(err.value) == message


@pytest.mark.parametrize("feature", [-1e-17, -5e-324, -0.0, 2 * PI, 2 * PI - 1e-16, 4 * PI, -2 * PI])
def test_from_callable_features_stay_in_the_parameter_range(feature):
    # Reduced modulo the period, a feature a hair below 0 used to land on the period itself,
    # outside [0, samples), and the curve (and any mesh on it) then refused to travel.
    c = PlaneCurve.from_callable(lambda u: (math.cos(u), math.sin(u)), 64, features=[feature])
    assert len(c.features) == 1 and 0.0 <= c.features[0] < 64.0
    assert min(c.features[0], 64.0 - c.features[0]) < 1e-12  # all of these are the point at 0
    rebuilt = PlaneCurve.from_points(c.sample(64), c.features)
    assert rebuilt.features == c.features


def test_sample_and_its_argument():
    c = PlaneCurve.epitrochoid(2.0, 0.8, 3.0)
    s = c.sample(4)
    assert s.shape == (4, 2) and s.dtype == np.float64 and s.flags.c_contiguous
    for i, u in enumerate([0.0, PI / 2, PI, 3 * PI / 2]):
        assert tuple(s[i]) == c.point(u)
    with pytest.raises(ValueError, match="^n must be positive$"):
        c.sample(0)
    with pytest.raises(OverflowError):
        c.sample(-1)


def test_class_surface():
    assert PlaneCurve.__module__ == "kestrane"
    assert PlaneCurve.__doc__.startswith("A closed plane curve, the wall a confined run is meshed against.")
    with pytest.raises(TypeError):
        PlaneCurve()
    c = PlaneCurve.epitrochoid(2.0)
    with pytest.raises(AttributeError):
        c.period = 3.0
    assert PlaneCurve.point.__doc__.splitlines()[-1] == "Position at parameter `u`."
