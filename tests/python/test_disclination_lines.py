"""QField3D.disclination_lines and DisclinationEvent.between: lines traced as whole objects."""

import os
import pickle

import numpy as np
import pytest

import kestrane

Q3 = kestrane.QField3D


def records(director, s0=0.5):
    """Uniaxial five-component records S0 (n n - I/3) of a director field (..., 3)."""
    q = s0 * (director[..., :, None] * director[..., None, :] - np.eye(3) / 3)
    return np.stack([q[..., 0, 0], q[..., 0, 1], q[..., 0, 2], q[..., 1, 1], q[..., 1, 2]], axis=-1)


def grid(n):
    return np.stack(np.meshgrid(*(np.arange(n, dtype=float),) * 3, indexing="ij"), axis=-1)


def line_pair(n, axis, plus, minus, twist=False):
    """Two straight lines along `axis`, at the in-plane points `plus` and `minus` (coordinates
    along u = axis + 1 and v = axis + 2, so that u x v = axis). Going round them right-handed
    about +axis, the director turns by half a turn about +axis round `plus` and about -axis
    round `minus` (a +1/2 and a -1/2 wedge); with `twist`, it turns in the plane of v and axis
    instead, about +u round `plus` and -u round `minus` (two twist lines)."""
    u_axis, v_axis = (axis + 1) % 3, (axis + 2) % 3
    g = grid(n)
    u, v = g[..., u_axis], g[..., v_axis]
    theta = 0.5 * np.arctan2(v - plus[1], u - plus[0]) - 0.5 * np.arctan2(v - minus[1], u - minus[0])
    director = np.zeros(g.shape)
    first, second = (v_axis, axis) if twist else (u_axis, v_axis)
    director[..., first], director[..., second] = np.cos(theta), np.sin(theta)
    return Q3.from_numpy(records(director).reshape(-1, 5), n, n, n, 1.0)


def ring_frame(normal):
    """The unit normal w of a ring's plane and two unit vectors e1, e2 across it, e1 x e2 = w."""
    w = np.asarray(normal, float) / np.linalg.norm(normal)
    e1 = np.cross(w, [0.0, 1.0, 0.0] if abs(w[1]) < 0.9 else [1.0, 0.0, 0.0])
    e1 /= np.linalg.norm(e1)
    return w, e1, np.cross(w, e1)


def nearest(points, centre, n):
    """Offsets of `points` from `centre`, through the periodic box of side n."""
    d = np.asarray(points, float) - np.asarray(centre, float)
    return d - n * np.round(d / n)


def ring_field(n, centre, radius, normal=(0.0, 0.0, 1.0)):
    """A disclination loop of `radius` round `centre`, in the plane across `normal`. In each plane
    through the loop's axis the loop's two crossings are a +1/2 and a -1/2 point; the director
    turns about y by half the angle round the one crossing less half the angle round the other,
    so by half a turn round the loop, and tends to uniform far from it. Going round the loop
    right-handed about its counter-clockwise tangent t (counter-clockwise about `normal`), the
    director turns by half a turn about +y: the rotation vector is +y all along the loop, and the
    angle between it and t is the closed form of `loop_profile`; `loop_field` is the same loop
    built from the solid angle it subtends, dearer to compute on large grids. The loop sits at the
    nearest periodic image of `centre`."""
    w, _, _ = ring_frame(normal)
    d = nearest(grid(n), centre, n)
    height = d @ w
    rho = np.linalg.norm(d - height[..., None] * w, axis=-1)
    a = 0.5 * (np.arctan2(height, rho + radius) - np.arctan2(height, rho - radius))
    director = np.stack([np.cos(a), np.zeros_like(a), -np.sin(a)], axis=-1)
    return Q3.from_numpy(records(director).reshape(-1, 5), n, n, n, 1.0)


def solid_angle(points, ring):
    """Solid angle of the closed polygon `ring` (m, 3) seen from `points` (..., 3), by triangles
    from the polygon's centre."""
    a = ring.mean(axis=0) - points
    total = np.zeros(points.shape[:-1])
    dot = lambda x, y: np.einsum("...i,...i", x, y)
    for k in range(len(ring)):
        b, c = ring[k] - points, ring[(k + 1) % len(ring)] - points
        na, nb, nc = (np.linalg.norm(w, axis=-1) for w in (a, b, c))
        den = na * nb * nc + dot(a, b) * nc + dot(a, c) * nb + dot(b, c) * na
        total += 2 * np.arctan2(dot(a, np.cross(b, c)), den)
    return total


def loop_field(n, centre, radius):
    """A disclination loop of `radius` in the plane z = centre[2]: the director turns about y by
    a quarter of the solid angle the loop subtends, which winds by half a turn round the loop
    and is uniform far from it. The loop sits at the nearest periodic image of `centre`."""
    t = 2 * np.pi * np.arange(96) / 96
    ring = np.stack([radius * np.cos(t), radius * np.sin(t), np.zeros_like(t)], axis=1)
    d = grid(n) - np.asarray(centre)
    d -= n * np.round(d / n)
    a = solid_angle(d, ring) / 4
    director = np.stack([np.cos(a), np.zeros_like(a), -np.sin(a)], axis=-1)
    return Q3.from_numpy(records(director).reshape(-1, 5), n, n, n, 1.0)


def loop_profile(vertices, centre, normal, n):
    """The angle between the tangent and +y at each vertex of the loop of `ring_field`, from the
    vertex's place on the circle: the counter-clockwise tangent is w x (the radial direction)."""
    w, _, _ = ring_frame(normal)
    d = nearest(vertices, centre, n)
    t = np.cross(w, d)
    t /= np.linalg.norm(t, axis=1)[:, None]
    return np.arccos(np.clip(t[:, 1], -1, 1))


def wrapped_vertices(lines, n):
    """Every line vertex brought into the box, as a sorted array of rows."""
    if not lines:
        return np.zeros((0, 3))
    v = np.concatenate([l.vertices for l in lines]) % n
    return v[np.lexsort(v.T[::-1])]


def pierced_midpoints(arr):
    """A NumPy re-derivation of the detector: directors of the corner-averaged cells, and the
    midpoints of the edges round which an odd number of steps between cells reverse them."""
    n = arr.shape[:3]
    q11, q12, q13, q22, q23 = np.moveaxis(arr, -1, 0)
    t = np.stack([np.stack([q11, q12, q13], -1), np.stack([q12, q22, q23], -1),
                  np.stack([q13, q23, -q11 - q22], -1)], -2)
    cell = sum(np.roll(t, (-a, -b, -c), axis=(0, 1, 2)) for a in (0, 1) for b in (0, 1) for c in (0, 1))
    director = np.linalg.eigh(cell / 8)[1][..., :, 2]
    flips = [np.einsum("...i,...i", director, np.roll(director, -1, axis=a)) < 0 for a in range(3)]
    out = []
    for axis in range(3):
        u, v = (axis + 1) % 3, (axis + 2) % 3
        # Cells (u-1|u, v-1|v) round the edge: steps along u at v-1 and v, along v at u-1 and u.
        odd = (np.roll(flips[u], (1, 1), axis=(u, v)) ^ np.roll(flips[u], 1, axis=u)
               ^ np.roll(flips[v], (1, 1), axis=(u, v)) ^ np.roll(flips[v], 1, axis=v))
        for idx in np.argwhere(odd):
            mid = idx.astype(float)
            mid[axis] += 0.5
            out.append(mid)
    v = np.array(out).reshape(-1, 3)
    return v[np.lexsort(v.T[::-1])]


@pytest.mark.parametrize("axis", [0, 1, 2])
def test_two_straight_lines_along_each_axis(axis):
    n = 12
    lines = line_pair(n, axis, (3.3, 4.2), (8.6, 7.7)).disclination_lines()
    assert len(lines) == 2
    winding = tuple(int(a == axis) for a in range(3))
    for l in lines:
        assert l.is_loop and abs(sum(l.winding)) == 1 and tuple(map(abs, l.winding)) == winding
        assert l.vertices.shape == (n, 3) and l.length() == n
        np.testing.assert_array_equal(l.curvatures, 0.0)
        np.testing.assert_array_equal(l.torsions, 0.0)
        np.testing.assert_array_equal(np.abs(l.tangents[:, axis]), 1.0)
        assert l.charge == "half_plus"
    assert sum(l.length() for l in lines) == 2 * n
    # Each line runs through the edges whose four cells surround its core.
    u, v = (axis + 1) % 3, (axis + 2) % 3
    cores = sorted((l.vertices[0, u], l.vertices[0, v]) for l in lines)
    assert cores == [(3.0, 4.0), (9.0, 8.0)]


@pytest.mark.parametrize("axis", [0, 1, 2])
@pytest.mark.parametrize("twist", [False, True], ids=["wedges", "twists"])
def test_straight_lines_read_their_profile(axis, twist):
    # Omega from the four cells round each pierced edge, against the field's own: along the
    # tangent for the +1/2 wedge, against it for the -1/2 one, along +-u for the twists, the
    # sign following the way the line is listed.
    n = 10
    u_axis, v_axis = (axis + 1) % 3, (axis + 2) % 3
    lines = line_pair(n, axis, (2.4, 3.3), (7.3, 6.6), twist).disclination_lines()
    assert len(lines) == 2
    for l in lines:
        plus = l.vertices[0, u_axis] == 2.0
        runs = np.sign(l.smooth_tangents[:, axis])  # +1 along +axis, -1 against it
        np.testing.assert_array_equal(np.abs(runs), 1.0)
        expected = np.zeros((len(runs), 3))
        expected[:, u_axis if twist else axis] = (1.0 if plus else -1.0) * runs
        np.testing.assert_allclose(l.rotation_vectors, expected, atol=0.02)
        angle = np.pi / 2 if twist else (0.0 if plus else np.pi)
        np.testing.assert_allclose(l.profile_angles, angle, atol=0.02)
        kind = "twist" if twist else ("wedge_plus" if plus else "wedge_minus")
        assert l.profiles == [kind] * n
        assert l.charge == "half_plus"  # the detector's label, whatever the profile
        np.testing.assert_array_equal(l.smooth_curvatures, 0.0)
        np.testing.assert_array_equal(l.smooth_torsions, 0.0)


@pytest.mark.parametrize("normal", [(0, 0, 1), (1, 2, 3)], ids=["flat", "tilted"])
def test_a_loop_turns_from_wedge_to_twist_to_wedge(normal):
    # Omega is +y all along the loop of `ring_field`, so the profile goes from a +1/2 wedge
    # where the tangent is +y, through twists, to a -1/2 wedge where it is -y.
    n, centre, radius = 24, (11.6, 12.3, 12.2), 7.0
    (l,) = ring_field(n, centre, radius, normal).disclination_lines()
    omega = l.rotation_vectors
    assert np.abs(omega[:, 1]).min() > 0.9
    # The sign of Omega follows the way the loop is listed: +y when counter-clockwise.
    w, _, _ = ring_frame(normal)
    ccw = np.sign(np.einsum("ij,ij->i", np.cross(w, nearest(l.vertices, centre, n)), l.smooth_tangents))
    np.testing.assert_array_equal(np.sign(omega[:, 1]), ccw)
    expected = loop_profile(l.vertices, centre, normal, n)
    assert np.abs(l.profile_angles - expected).max() < 0.1
    kinds = np.array(l.profiles)
    assert set(kinds) == {"wedge_plus", "twist", "wedge_minus"}
    assert (kinds[expected < np.pi / 4 - 0.1] == "wedge_plus").all()
    assert (kinds[expected > 3 * np.pi / 4 + 0.1] == "wedge_minus").all()
    assert (kinds[np.abs(expected - np.pi / 2) < np.pi / 4 - 0.1] == "twist").all()


@pytest.mark.parametrize("normal", [(0, 0, 1), (1, 2, 3)], ids=["flat", "tilted"])
def test_smoothed_curvature_of_a_loop_converges_to_one_over_the_radius(normal):
    # The unsmoothed curvature reads the staircase of edge midpoints, near 0.2 per spacing
    # whatever the radius; the smoothed one comes closer to 1/R vertex by vertex as the loop
    # grows in grid spacings.
    worst = []
    for radius in (6.0, 12.0, 24.0):
        n = int(2 * radius) + 12
        centre = (n / 2 + 0.3, n / 2 - 0.2, n / 2 + 0.1)
        (l,) = ring_field(n, centre, radius, normal).disclination_lines()
        kappa = l.smooth_curvatures * radius
        assert l.mean_curvature(smooth=True) * radius == pytest.approx(1.0, abs=0.04)
        assert l.mean_curvature() * radius > 1.3  # the staircase, for contrast
        worst.append(np.abs(kappa - 1).max())
        # A planar loop: tangents across the normal and the radius.
        w, _, _ = ring_frame(normal)
        d = nearest(l.vertices, centre, n)
        d /= np.linalg.norm(d, axis=1)[:, None]
        assert np.abs(l.smooth_tangents @ w).max() < 0.1
        assert np.abs(np.einsum("ij,ij->i", l.smooth_tangents, d)).max() < 0.15
    assert worst[2] < worst[1] < worst[0] and worst[2] < 0.1, worst
    assert np.abs(l.smooth_torsions).max() * radius < 0.5


@pytest.mark.parametrize("centre", [(11.7, 12.2, 12.4), (0.3, 23.6, 5.4), (23.8, 0.4, 0.3)],
                         ids=["inside", "across x and y", "across all three"])
def test_a_loop_is_one_closed_line_wherever_it_sits(centre):
    n, radius = 24, 6.0
    lines = loop_field(n, centre, radius).disclination_lines()
    assert len(lines) == 1
    (l,) = lines
    assert l.is_loop and l.winding == (0, 0, 0)
    # The edge midpoints of a digital circle: length within a few percent of 2 pi R.
    assert l.length() == pytest.approx(2 * np.pi * radius, rel=0.05)
    v = l.vertices
    steps = np.linalg.norm(np.diff(np.vstack([v, v[:1]]), axis=0), axis=1)
    assert steps.max() <= 1.0  # unwrapped: no jump across the box, the closing segment included
    d = v - np.asarray(centre)
    d -= n * np.round(d / n)
    assert np.ptp(d[:, 2]) <= 1.0
    np.testing.assert_allclose(np.hypot(d[:, 0], d[:, 1]), radius, atol=0.9)
    # Mean curvature of the lattice circle: of the order of 1/R, not of 1/dx.
    assert 0.5 / radius < l.mean_curvature() < 2.0 / radius


def test_fields_without_defects_have_no_lines():
    assert Q3.uniform(6, 5, 4, 1.0, 0.4, 0.0, 0.0, -0.2, 0.0).disclination_lines() == []
    assert Q3.zeros(0, 3, 3, 1.0).disclination_lines() == []
    assert Q3.uniform(3, 3, 3, 1.0, float("nan"), 0, 0, 0, 0).disclination_lines() == []


@pytest.mark.parametrize("seed", [1, 2])
def test_detection_matches_a_numpy_rederivation_and_every_line_closes(seed):
    n = (7, 6, 5)
    arr = np.random.default_rng(seed).uniform(-0.3, 0.3, size=n + (5,))
    lines = Q3.from_numpy(arr.reshape(-1, 5), *n, 1.0).disclination_lines()
    expected = pierced_midpoints(arr)
    assert len(expected) > 20
    v = np.concatenate([l.vertices for l in lines]) % np.array(n)
    np.testing.assert_allclose(v[np.lexsort(v.T[::-1])], expected, atol=1e-12)
    assert all(l.is_loop for l in lines)


def shape_of(line):
    """What a line is, whichever vertex it starts from and whichever way it runs."""
    w = np.array(line.winding)
    if w.any() and w[np.flatnonzero(w)[0]] < 0:
        w = -w
    return (len(line.vertices), tuple(w), round(line.length(), 9), round(line.mean_curvature(), 9))


@pytest.mark.parametrize("seed", [3, 4])
def test_shifting_the_field_moves_the_lines_and_changes_nothing_else(seed):
    n = np.array([8, 7, 6])
    arr = np.random.default_rng(seed).uniform(-0.3, 0.3, size=tuple(n) + (5,))
    base = Q3.from_numpy(arr.reshape(-1, 5), *n, 1.0).disclination_lines()
    assert len(base) > 3
    for shift in [(5, 0, 0), (3, 6, 1)]:
        moved = np.roll(arr, shift, axis=(0, 1, 2))
        lines = Q3.from_numpy(moved.reshape(-1, 5), *n, 1.0).disclination_lines()
        assert sorted(map(shape_of, lines)) == sorted(map(shape_of, base))
        expected = np.concatenate([l.vertices for l in base]) + shift
        np.testing.assert_allclose(wrapped_vertices(lines, n), wrapped_vertices([_At(expected)], n))


class _At:
    def __init__(self, vertices):
        self.vertices = vertices


def test_lines_of_a_run_are_the_method_on_its_snapshots(tmp_path):
    n = 10
    p = kestrane.ActiveNematicParams3D.default_test()
    p.nx = p.ny = p.nz = n
    q0 = Q3.random_perturbation(n, n, n, 1.0, 0.3, 3)
    _, stats = kestrane.run_dry_active_nematic_3d(q0, p, 20, 10, str(tmp_path), True)
    previous = None
    for k, s in enumerate(stats):
        arr = np.load(tmp_path / f"q_{10 * (k + 1) - 1:06}.npy")
        lines = Q3.from_numpy(arr.reshape(-1, 5), n, n, n, 1.0).disclination_lines()
        assert s.n_disclination_lines == len(lines) > 0
        vertices = sum(len(l.vertices) for l in lines)
        assert s.total_line_length == vertices
        assert s.mean_line_curvature == pytest.approx(sum(l.curvatures.sum() for l in lines) / vertices)
        if previous is not None:
            assert s.n_events == len(kestrane.DisclinationEvent.between(previous, lines, k + 1, p.dx))
        previous = lines


def test_a_traced_line_pickles_with_its_winding_and_profile():
    (l,) = ring_field(16, (8.2, 7.7, 8.4), 4.0, (1, 2, 3)).disclination_lines()
    back = pickle.loads(pickle.dumps(l))
    assert back.winding == l.winding and back.length() == l.length()
    for name in ("vertices", "rotation_vectors", "smooth_tangents", "smooth_curvatures",
                 "smooth_torsions", "profile_angles"):
        np.testing.assert_array_equal(getattr(back, name), getattr(l, name), err_msg=name)
    assert back.profiles == l.profiles
    (w, _) = line_pair(8, 1, (2.3, 2.2), (5.6, 5.7)).disclination_lines()
    assert repr(pickle.loads(pickle.dumps(w))) == repr(w) == (
        "DisclinationLine(n_vertices=8, charge=half_plus, is_loop=true, length=8.0000)")
    # A state without rotation vectors, as lines were saved before they had them: the profile
    # is unknown, the smoothed geometry is still read from the vertices.
    old = kestrane._restore("DisclinationLine", (l.vertices, l.tangents, l.curvatures, l.torsions,
                                                 0, True, l.winding, (16.0, 16.0, 16.0)))
    np.testing.assert_array_equal(old.rotation_vectors, 0.0)
    assert np.isnan(old.profile_angles).all() and set(old.profiles) == {"unknown"}
    np.testing.assert_array_equal(old.smooth_curvatures, l.smooth_curvatures)


@pytest.mark.parametrize("state, message", [
    ((np.zeros((2, 3)), np.zeros((1, 3)), np.zeros(2), np.zeros(2), 0, False, (0, 0, 0), (1, 1, 1)),
     "one tangent"),
    ((np.zeros((2, 3)), np.zeros((2, 3)), np.zeros(2), np.zeros(2), 0, False, (0, 0, 1), (1, 1, 1)),
     "wind"),
    ((np.zeros((2, 3)), np.zeros((2, 3)), np.zeros(2), np.zeros(2), 0, True, (0, 0, 1), (1, 1, 0)),
     "wind"),
    ((np.zeros((2, 3)), np.zeros((2, 3)), np.zeros(2), np.zeros(2), 0, True, (0, 0, 0), (1, -1, 0)),
     "box"),
    ((np.zeros((2, 3)), np.zeros((2, 3)), np.zeros(2), np.zeros(2), 0, True, (0, 0, 0), (1, 1, 0),
      np.zeros((3, 3))), "rotation vector"),
])
def test_contradictory_line_states_are_refused(state, message):
    with pytest.raises(ValueError, match=message):
        kestrane._restore("DisclinationLine", state)


def test_events_between_snapshots_match_centroids_through_the_periodic_box():
    n = 16
    between = kestrane.DisclinationEvent.between
    at = lambda c: loop_field(n, c, 3.0).disclination_lines()
    a = at((5.2, 8.3, 8.4))
    assert len(a) == 1 and between(a, a, 4, 1.0) == []
    # Moved by less than the threshold: the same line; by more, a new one.
    assert between(a, at((5.7, 8.3, 8.4)), 4, 1.0) == []
    events = between(a, at((8.2, 8.3, 8.4)), 4, 1.0)
    assert [(e.kind, e.lines, e.frame) for e in events] == [("creation", [0], 4), ("annihilation", [0], 4)]
    np.testing.assert_allclose(events[0].position, [8.2, 8.3, 8.4], atol=0.5)
    # A loop drifting across the seam is still the same loop.
    assert between(at((15.8, 8.3, 8.4)), at((0.2, 8.3, 8.4)), 4, 1.0) == []
    # Two loops where there was one: one reconnection naming both current lines.
    two = at((8.0, 3.6, 8.4)) + at((8.0, 12.4, 8.4))
    one = loop_field(n, (8.0, 8.0, 8.4), 3.0).disclination_lines()
    split = between(one, two, 9, 10.0)
    assert [(e.kind, e.lines) for e in split] == [("reconnection", [0, 1])]
    assert between([], two, 1, 1.0)[1].kind == "creation"
    with pytest.raises(TypeError):
        between([1], two, 1, 1.0)


def test_lines_do_not_depend_on_the_thread_limit():
    threadpoolctl = pytest.importorskip("threadpoolctl")
    arr = np.random.default_rng(9).uniform(-0.3, 0.3, size=(48, 10, 12, 5))
    field = Q3.from_numpy(arr.reshape(-1, 5), 48, 10, 12, 1.0)

    def traced():
        return [(l.vertices.tobytes(), l.curvatures.tobytes(), l.winding) for l in field.disclination_lines()]

    default = traced()
    with threadpoolctl.threadpool_limits(1):
        one = traced()
    with threadpoolctl.threadpool_limits(3):
        three = traced()
    assert default == one == three and len(default) > 10


def test_the_polyline_file_holds_the_smoothed_geometry_and_the_profile(tmp_path):
    xml = pytest.importorskip("vtkmodules.vtkIOXML")
    support = pytest.importorskip("vtkmodules.util.numpy_support")
    lines = ring_field(16, (8.2, 7.7, 8.4), 4.0).disclination_lines()
    kestrane.DisclinationLine.save_vtk(lines, tmp_path / "lines.vtp")
    reader = xml.vtkXMLPolyDataReader()
    reader.SetFileName(str(tmp_path / "lines.vtp"))
    reader.Update()
    data = reader.GetOutput().GetPointData()
    read = lambda name: support.vtk_to_numpy(data.GetArray(name))
    joined = lambda name: np.concatenate([getattr(l, name) for l in lines])
    for array, member in [("smooth_curvature", "smooth_curvatures"), ("smooth_torsion", "smooth_torsions"),
                          ("smooth_tangent", "smooth_tangents"), ("rotation_vector", "rotation_vectors"),
                          ("profile_angle", "profile_angles")]:
        np.testing.assert_array_equal(read(array), joined(member), err_msg=array)
    codes = {"wedge_plus": 1.0, "wedge_minus": -1.0, "twist": 0.0}
    np.testing.assert_array_equal(read("profile"), [codes[k] for l in lines for k in l.profiles])


@pytest.mark.parametrize("threshold", [float("nan"), -1.0, 0.0, float("inf")])
def test_events_between_refuses_a_threshold_that_is_not_finite_and_positive(threshold):
    q = kestrane.QField3D.uniform(8, 8, 8, 1.0, 0.1, 0.0, 0.0, -0.05, 0.0)
    lines = q.disclination_lines()
    with pytest.raises(ValueError, match="threshold must be finite and positive"):
        kestrane.DisclinationEvent.between(lines, lines, 1, threshold)
