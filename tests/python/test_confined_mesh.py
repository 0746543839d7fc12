"""confined_mesh and ConfinedMesh, checked from outside: geometry of every triangle against
the wall polygon and the empty-circumcircle property, the wall data against the curve,
quality figures recomputed from the arrays, determinism, the argument checks in order, and
the anchoring identities and imposed charges."""

import math
import threading
import time

import numpy as np
import pytest
import scipy.spatial

import kestrane
from kestrane import ConfinedMesh, PlaneCurve, confined_mesh


def square(per_side, side):
    t = np.arange(per_side) / per_side * side
    zero, full = np.zeros(per_side), np.full(per_side, side)
    return np.concatenate([np.stack([t, zero], 1), np.stack([full, t], 1),
                           np.stack([side - t, full], 1), np.stack([zero, side - t], 1)])


def inside_polygon(points, polygon):
    """Even-odd rule with a ray towards +x (NumPy, vectorised over points)."""
    x, y = points[:, 0:1], points[:, 1:2]
    a, b = polygon, np.roll(polygon, -1, axis=0)
    straddles = (a[:, 1] > y) != (b[:, 1] > y)
    with np.errstate(divide="ignore", invalid="ignore"):
        cross_x = a[:, 0] + (b[:, 0] - a[:, 0]) * (y - a[:, 1]) / (b[:, 1] - a[:, 1])
    return (np.sum(straddles & (cross_x > x), axis=1) % 2) == 1


WALLS = {
    "nephroid": lambda: (PlaneCurve.epitrochoid(2.0, 0.85, 60.0), dict(h_bulk=3.0, h_min=0.8)),
    "circle": lambda: (PlaneCurve.epitrochoid(1.0, 0.5, 10.0), {}),
    "cusps": lambda: (PlaneCurve.epitrochoid(2.5, 1.0, 20.0), dict(h_bulk=1.5, h_min=0.2, cusp_edge=0.4)),
    "square": lambda: (PlaneCurve.from_points(square(40, 40.0)), {}),
}


@pytest.fixture(scope="module", params=sorted(WALLS))
def built(request):
    curve, kw = WALLS[request.param]()
    return curve, kw, confined_mesh(curve, **kw)


def test_triangles_are_counter_clockwise_inside_the_wall(built):
    curve, _, m = built
    v, t, nb = m.vertices, m.triangles, m.n_boundary
    assert t.dtype == np.int64 and t.shape == (m.n_triangles, 3) and v.shape == (m.n_vertices, 2)
    p0, p1, p2 = v[t[:, 0]], v[t[:, 1]], v[t[:, 2]]
    cross = (p1 - p0)[:, 0] * (p2 - p0)[:, 1] - (p1 - p0)[:, 1] * (p2 - p0)[:, 0]
    assert np.all(cross > 0)
    assert np.all(inside_polygon((p0 + p1 + p2) / 3, v[:nb]))
    # Every vertex is used, and the interior points lie inside the wall.
    assert np.array_equal(np.unique(t), np.arange(m.n_vertices))
    assert np.all(inside_polygon(v[nb:], v[:nb]))


def test_every_kept_triangle_has_an_empty_circumcircle(built):
    _, _, m = built
    v, t = m.vertices, m.triangles
    a, b, c = v[t[:, 0]], v[t[:, 1]], v[t[:, 2]]
    bx, by = (b - a).T
    cx, cy = (c - a).T
    d = 2 * (bx * cy - by * cx)
    ux = (cy * (bx**2 + by**2) - by * (cx**2 + cy**2)) / d
    uy = (bx * (cx**2 + cy**2) - cx * (bx**2 + by**2)) / d
    centre = a + np.stack([ux, uy], 1)
    radius = np.hypot(ux, uy)
    tree = scipy.spatial.cKDTree(v)
    near = tree.query_ball_point(centre, radius * (1 - 1e-9))
    offenders = [k for k, found in enumerate(near) if set(found) - set(t[k])]
    assert offenders == []


def test_wall_samples_come_first_with_their_curve_data(built):
    curve, _, m = built
    nb = m.n_boundary
    assert np.array_equal(m.boundary_vertices, np.arange(nb))
    params = m.boundary_params
    assert params.shape == (nb,) and np.all(np.diff(params) > 0)
    for k in range(nb):
        assert tuple(m.vertices[k]) == curve.point(params[k])
        assert tuple(m.boundary_normals[k]) == curve.inward_normal(params[k])
    n = m.boundary_normals
    # The C library's atan2, which NumPy's vector paths may miss by an ulp on some CPUs.
    assert m.boundary_normal_angles.tolist() == [math.atan2(-y, -x) for x, y in n]


def test_quality_figures_recomputed_from_the_arrays(built):
    _, _, m = built
    v, t = m.vertices, m.triangles
    p = v[t]
    side = np.stack([np.linalg.norm(p[:, 1] - p[:, 2], axis=1), np.linalg.norm(p[:, 2] - p[:, 0], axis=1),
                     np.linalg.norm(p[:, 0] - p[:, 1], axis=1)], 1)
    angles = []
    for k in range(3):
        a, b, c = side[:, k], side[:, (k + 1) % 3], side[:, (k + 2) % 3]
        angles.append(np.arccos(np.clip((b * b + c * c - a * a) / (2 * b * c), -1, 1)))
    angles = np.stack(angles, 1)
    assert (m.n_vertices, m.n_triangles) == (len(v), len(t))
    assert m.min_angle_deg == pytest.approx(np.degrees(angles.min()), rel=1e-12)
    assert m.max_angle_deg == pytest.approx(np.degrees(angles.max()), rel=1e-12)
    assert m.obtuse == int(np.sum(np.any(angles > np.pi / 2, axis=1)))
    wide = angles[angles > np.pi / 2]
    worst = min(0.0, float(np.min(np.cos(wide) / (2 * np.sin(wide))))) if wide.size else 0.0
    assert m.worst_cot_weight == pytest.approx(worst, rel=1e-9, abs=0)
    assert (m.worst_cot_weight == 0) == (m.obtuse == 0)
    assert m.min_edge == pytest.approx(side.min(), rel=1e-14)
    assert m.max_edge == pytest.approx(side.max(), rel=1e-14)
    e1, e2 = p[:, 1] - p[:, 0], p[:, 2] - p[:, 0]
    area = 0.5 * np.abs(e1[:, 0] * e2[:, 1] - e1[:, 1] * e2[:, 0])
    assert m.min_area == pytest.approx(area.min(), rel=1e-12)
    text = repr(m)
    assert text == (f"ConfinedMesh(vertices={m.n_vertices}, triangles={m.n_triangles}, "
                    f"boundary={m.n_boundary}, min_angle={m.min_angle_deg:.2f} deg)")


def test_same_arguments_same_mesh_and_seed_moves_only_the_darts():
    curve = PlaneCurve.epitrochoid(2.0, 0.85, 60.0)
    a = confined_mesh(curve, 3.0, 0.8)
    b = confined_mesh(curve=curve, h_min=0.8, h_bulk=3.0)
    assert np.array_equal(a.vertices, b.vertices) and np.array_equal(a.triangles, b.triangles)
    c = confined_mesh(curve, 3.0, 0.8, seed=1)
    assert np.array_equal(a.vertices[:a.n_boundary], c.vertices[:c.n_boundary])
    assert not np.array_equal(a.vertices[a.n_boundary:a.n_boundary + 50],
                              c.vertices[c.n_boundary:c.n_boundary + 50])


def test_without_smoothing_the_triangulation_is_the_delaunay_of_the_points():
    curve = PlaneCurve.epitrochoid(2.0, 0.85, 60.0)
    raw = confined_mesh(curve, 3.0, 0.8, smooth_passes=0)
    smoothed = confined_mesh(curve, 3.0, 0.8)
    # Same points before smoothing: the wall and the count agree, the interior has moved.
    assert raw.n_vertices == smoothed.n_vertices
    assert np.array_equal(raw.vertices[:raw.n_boundary], smoothed.vertices[:smoothed.n_boundary])
    v, nb = raw.vertices, raw.n_boundary
    t = scipy.spatial.Delaunay(v).simplices
    t = t[inside_polygon(v[t].mean(axis=1), v[:nb])]
    ours = {tuple(sorted(x)) for x in raw.triangles.tolist()}
    theirs = {tuple(sorted(x)) for x in t.tolist()}
    # Four cocircular points (mirror-symmetric wall samples) may take either diagonal.
    assert len(ours ^ theirs) <= 0.002 * len(theirs)


def test_docstring_example_and_cost_section():
    doc = confined_mesh.__doc__
    assert confined_mesh.__text_signature__ == (
        "(curve, h_bulk=1.0, h_min=0.05, grade=1.3, boundary_frac=0.25, smooth_passes=8, seed=0, cusp_edge=0.0)")
    assert "Cost\n----" in doc and "gamma h^2 / (4 K)" in doc
    lines = [line[4:] for line in doc.splitlines() if line.startswith(">>> ")]
    scope = {"PlaneCurve": PlaneCurve, "confined_mesh": confined_mesh}
    for line in lines[:-1]:
        exec(line, scope)
    assert eval(lines[-1], scope) is True


E = "h_bulk must be positive and finite"
M = "h_min must be positive and finite"
G = "grade must exceed 1: it is the geometric growth of element size per layer"
B = "boundary_frac must lie in (0, 1]"
C = "cusp_edge must be non-negative"


@pytest.mark.parametrize("kwargs, message", [
    (dict(h_bulk=0.0, h_min=-1.0), E),
    (dict(h_bulk=float("inf")), E),
    (dict(h_bulk=float("nan")), E),
    (dict(h_min=0.0, grade=0.5), M),
    (dict(h_bulk=1.0, h_min=2.5, grade=0.5), "h_min 2.5 exceeds h_bulk 1; the smallest element cannot be the largest"),
    (dict(grade=1.0, boundary_frac=2.0), G),
    (dict(boundary_frac=0.0, cusp_edge=-1.0), B),
    (dict(boundary_frac=1.5), B),
    (dict(cusp_edge=-1.0), C),
    (dict(cusp_edge=float("nan")), C),
    (dict(h_bulk=1.25, h_min=1e-6),
     "grading ratio h_bulk / h_min = 1.250e6 is past 1e6; raise h_min, or excise the feature with cusp_edge"),
    (dict(h_bulk=math.nextafter(1e6, 2e6), h_min=1.0),
     "grading ratio h_bulk / h_min = 1.000e6 is past 1e6; raise h_min, or excise the feature with cusp_edge"),
])
def test_argument_checks_in_order(kwargs, message):
    with pytest.raises(ValueError) as err:
        confined_mesh(PlaneCurve.epitrochoid(1.0), **kwargs)
    assert str(err.value) == message


def test_boundary_values_that_pass():
    tiny = PlaneCurve.epitrochoid(1.0, 0.5, 0.5)
    assert confined_mesh(tiny, h_bulk=0.2, h_min=0.2).n_triangles > 0
    assert confined_mesh(tiny, h_bulk=1e5, h_min=0.1, cusp_edge=-0.0).n_triangles > 0


def test_argument_conversion():
    with pytest.raises(TypeError) as err:
        confined_mesh(None)
    assert str(err.value) == "argument 'curve': 'None' is not an instance of 'PlaneCurve'"
    with pytest.raises(TypeError, match="^argument 'smooth_passes': "):
        confined_mesh(PlaneCurve.epitrochoid(1.0), smooth_passes=1.5)
    with pytest.raises(OverflowError):
        confined_mesh(PlaneCurve.epitrochoid(1.0), seed=-1)


def test_a_sliver_comes_out_empty():
    sliver = PlaneCurve.from_points([[0.0, 0.0], [1.0, 0.0], [2.0, 1e-300]])
    with pytest.raises(ValueError) as err:
        confined_mesh(sliver)
    assert str(err.value) == "the mesh came out empty; check that the curve encloses an area at this h_bulk"


# ---------------------------------------------------------------------------------------
# Size: a wall meshes alike in any unit of length; a mesh too large to hold is refused.

SCALE_WALLS = {
    "square": lambda s: (PlaneCurve.from_points(square(1, 1.0) * s), dict(h_bulk=0.2 * s, h_min=0.05 * s)),
    "circle": lambda s: (PlaneCurve.epitrochoid(1.0, 0.5, 2.0 * s), dict(h_bulk=0.3 * s, h_min=0.1 * s)),
    "cusps": lambda s: (PlaneCurve.epitrochoid(2.5, 1.0, 4.0 * s),
                        dict(h_bulk=0.5 * s, h_min=0.1 * s, cusp_edge=0.2 * s)),
}


@pytest.fixture(scope="module")
def unit_meshes():
    return {name: confined_mesh(*make(1.0)[:1], **make(1.0)[1]) for name, make in SCALE_WALLS.items()}


@pytest.mark.parametrize("name", sorted(SCALE_WALLS))
@pytest.mark.parametrize("exponent", [-320, -130, -40, 60, 150, 320])
def test_a_wall_meshes_alike_in_any_unit_of_length(unit_meshes, name, exponent):
    # Powers of two change no digit: the mesh is the unit mesh with every length scaled.
    s = 2.0**exponent
    curve, kw = SCALE_WALLS[name](s)
    mesh, unit = confined_mesh(curve, **kw), unit_meshes[name]
    np.testing.assert_array_equal(mesh.triangles, unit.triangles)
    np.testing.assert_array_equal(mesh.vertices, unit.vertices * s)
    np.testing.assert_array_equal(mesh.boundary_params, unit.boundary_params)
    np.testing.assert_array_equal(mesh.boundary_normals, unit.boundary_normals)
    for k in range(mesh.n_boundary):  # the wall's own points, in its own unit
        assert tuple(mesh.vertices[k]) == curve.point(mesh.boundary_params[k])
    assert (mesh.min_angle_deg, mesh.max_angle_deg, mesh.obtuse) == \
        (unit.min_angle_deg, unit.max_angle_deg, unit.obtuse)
    assert (mesh.min_edge, mesh.max_edge, mesh.min_area) == (unit.min_edge * s, unit.max_edge * s, unit.min_area * s * s)


# Circles of radius 0.75 r, whose bounding box is 1.5 r on each side.
@pytest.mark.parametrize("curve, kwargs, message", [
    (lambda: PlaneCurve.epitrochoid(1.0, 0.5, 2e50), {},
     "the wall's bounding box, 3.000e50 by 3.000e50, holds about 9.000e100 elements of size h_bulk 1, "
     "past the 1e8 a mesh can hold; raise h_bulk"),
    (lambda: PlaneCurve.epitrochoid(1.0, 0.5, 2e4), dict(h_bulk=2.0, h_min=1.0),
     "the wall's bounding box, 3.000e4 by 3.000e4, holds about 2.250e8 elements of size h_bulk 2, "
     "past the 1e8 a mesh can hold; raise h_bulk"),
])
def test_a_mesh_too_large_to_hold_is_refused_at_once(curve, kwargs, message):
    started = time.perf_counter()
    with pytest.raises(ValueError) as err:
        confined_mesh(curve(), **kwargs)
    assert str(err.value) == message
    assert time.perf_counter() - started < 5.0  # refused, not attempted


def test_the_build_lets_other_threads_run():
    curve = PlaneCurve.epitrochoid(2.0, 0.85, 60.0)
    ticks = []
    done = threading.Event()

    def ticker():
        while not done.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.001)

    thread = threading.Thread(target=ticker)
    thread.start()
    try:
        start = time.perf_counter()
        # about 22k vertices (0.4 s today): room for a much faster mesher before ticks get scarce
        confined_mesh(curve, 0.6, 0.15)
        end = time.perf_counter()
    finally:
        done.set()
        thread.join()
    during = [t for t in ticks if start < t < end]
    assert end - start > 0.05 and len(during) >= 5


# ---- anchoring ----------------------------------------------------------------------------

@pytest.fixture(scope="module")
def circle_mesh():
    return confined_mesh(PlaneCurve.epitrochoid(1.0, 0.5, 10.0))


@pytest.mark.parametrize("q_anchor, charge", [(1.0, 1.0), (0.0, 0.0), (2.0, 2.0)])
def test_circle_imposes_its_winding(circle_mesh, q_anchor, charge):
    got, worst, over = circle_mesh.imposed_charge(q_anchor)
    assert got == pytest.approx(charge, abs=1e-12)
    assert over == 0 and 0 <= worst < 45
    assert isinstance(over, int)


@pytest.mark.parametrize("per_side", [40, 160])
def test_square_corners_taken_in_one_step_read_half(per_side):
    m = confined_mesh(PlaneCurve.from_points(square(per_side, 40.0)))
    charge, worst, over = m.imposed_charge()
    assert charge == pytest.approx(0.5, abs=1e-12)
    assert over > 0 and worst > 90


def test_imposed_charge_against_a_numpy_rederivation(circle_mesh):
    theta = circle_mesh.boundary_normal_angles
    for q in (1.0, 0.5, -1.5):
        a = q * theta
        delta = np.roll(a, -1) - a
        step = 2 * delta - np.sign(2 * delta / (2 * np.pi)) * np.floor(np.abs(2 * delta / (2 * np.pi)) + 0.5) * 2 * np.pi
        charge, worst, over = circle_mesh.imposed_charge(q_anchor=q)
        assert charge == pytest.approx(step.sum() / (4 * np.pi), abs=1e-12)
        assert worst == pytest.approx(np.degrees(np.abs(step).max()), rel=1e-12)
        assert over == int(np.sum(np.abs(step) > np.pi / 2))


def test_anchoring_identities():
    m = confined_mesh(PlaneCurve.epitrochoid(2.0, 0.85, 60.0), 3.0, 0.8)
    s0 = 0.7
    q = m.anchoring_q(1.0, s0)
    director = m.anchoring_director(1.0)
    assert q.shape == director.shape == (m.n_boundary, 2)
    assert np.allclose(q[:, 0] ** 2 + q[:, 1] ** 2, s0 * s0 / 4, rtol=0, atol=1e-15)
    outer = np.einsum("ki,kj->kij", director, director) - 0.5 * np.eye(2)
    assert np.allclose(q[:, 0], s0 * outer[:, 0, 0], atol=1e-15)
    assert np.allclose(q[:, 1], s0 * outer[:, 0, 1], atol=1e-15)
    # At q_anchor = 1 the director is the wall tangent: perpendicular to the normal.
    assert np.allclose(np.einsum("ki,ki->k", director, m.boundary_normals), 0, atol=1e-12)
    assert np.allclose(np.linalg.norm(director, axis=1), 1)
    assert np.array_equal(m.anchoring_q(), m.anchoring_q(1.0, 1.0))
    with pytest.raises(TypeError, match="^argument 's0': "):
        m.anchoring_q(1.0, "x")
    with pytest.raises(TypeError, match="^argument 'q_anchor': "):
        m.imposed_charge(None)


def test_mesh_class_surface(circle_mesh):
    assert ConfinedMesh.__module__ == "kestrane"
    assert ConfinedMesh.__doc__.startswith("A boundary-conforming graded mesh of a curve's interior.")
    with pytest.raises(TypeError):
        ConfinedMesh()
    with pytest.raises(AttributeError):
        circle_mesh.n_boundary = 3
    a = circle_mesh.vertices
    a[:] = 0
    assert not np.array_equal(circle_mesh.vertices, a)
    assert type(circle_mesh.n_vertices) is int and type(circle_mesh.obtuse) is int


def test_ctrl_c_stops_a_long_build():
    import os
    import signal
    import subprocess

    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    sender = subprocess.Popen(["sh", "-c", f"sleep 0.5; kill -INT {os.getpid()}"])
    start = time.monotonic()
    try:
        with pytest.raises(KeyboardInterrupt):
            confined_mesh(PlaneCurve.epitrochoid(2.0, 0.85, 60.0), h_bulk=0.1, h_min=0.05)
    finally:
        sender.wait()
        signal.signal(signal.SIGINT, previous)
    assert time.monotonic() - start < 10.0
