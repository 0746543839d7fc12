"""Every value class survives pickle, copy and deepcopy exactly; what cannot travel refuses."""

import copy
import inspect
import math
import pickle
import struct

import numpy as np
import pytest

import kestrane

K = kestrane

# Values that an inexact path would lose: NaN payloads (quiet and signalling), -0.0,
# infinities, subnormals.
SPECIAL = [struct.unpack("<d", struct.pack("<Q", bits))[0]
           for bits in (0x7FF8000000000123, 0x7FF0000000000001, 0xFFF8000000000000)]
SPECIAL += [-0.0, math.inf, -math.inf, 5e-324, 1.0 / 3.0]


def special_array(*shape):
    a = np.random.default_rng(7).standard_normal(shape)
    flat = a.reshape(-1)
    n = min(len(SPECIAL), flat.size)
    flat[:n] = SPECIAL[:n]
    return a


def bits(value):
    """A comparable form that tells apart every float bit pattern, arrays included."""
    if isinstance(getattr(K, type(value).__name__, None), type):
        return (type(value).__name__, state(value))  # a value of the module inside a state
    if isinstance(value, np.ndarray):
        return ("ndarray", value.dtype.str, value.shape, value.tobytes())
    if isinstance(value, float):
        return ("float", struct.pack("<d", value))
    if isinstance(value, (list, tuple)):
        return (type(value).__name__, [bits(v) for v in value])
    return value


def public_view(obj):
    """The object as Python shows it: repr, properties and array exports."""
    cls = type(obj)
    shown = [repr(obj)]
    for name in sorted(vars(cls)):
        if not name.startswith("_") and inspect.isgetsetdescriptor(vars(cls)[name]):
            shown.append((name, bits(getattr(obj, name))))
    if hasattr(obj, "to_numpy"):
        shown.append(bits(obj.to_numpy()))
    return shown


def state(obj):
    """Everything that travels, hidden members included."""
    func, args = obj.__reduce__()
    assert func is K._restore and args[0].split(".")[0] == type(obj).__name__
    return args[0], bits(args[1])


def tiny_params2d(nx=6, ny=5):
    return K.ActiveNematicParams(nx, ny, 1.0, 0.01, 1.0, 1.0, 2.0, 1.0, -0.5, 4.5, 0.7, 0.5, 1.0, 5.0)


def params2d_with_activity_map():
    p = K.ActiveNematicParams.default_test()
    p.zeta_field = special_array(p.nx * p.ny)
    p.noise_amp = -0.0
    return p


def params2d_invalid_after_setters():
    # Setters store without validating; a copy must keep the values, not refuse them.
    p = tiny_params2d()
    p.nx = 1
    p.dt = math.nan
    return p


def params3d_with_fields():
    return K.ActiveNematicParams3D(4, 4, 4, 1.0, 0.01, 1.0, 1.0, 2.0, 1.0, -0.5, 4.5, 0.0, 0.95,
                                   0.5, 1.0, 5.0, 0.5, 1.0, 1.0, 1.0, 0.1, chi_a=0.3, b0=2.0,
                                   omega_b=0.5, noise_amp=0.0, epsilon_a=0.25, e0=1.5, omega_e=2.5)


def snapstats3d(tmp_path_factory):
    out = tmp_path_factory.mktemp("run3d")
    p = K.ActiveNematicParams3D.default_test()
    p.nx = p.ny = p.nz = 4
    q0 = K.QField3D.random_perturbation(4, 4, 4, 1.0, 0.1, 5)
    return K.run_dry_active_nematic_3d(q0, p, 2, 1, str(out), True)[1][-1]


def line():
    n = 4
    return K._restore("DisclinationLine", (
        special_array(n, 3), special_array(n, 3)[::-1].copy(), special_array(n),
        np.arange(n, dtype=float), 1, True, (0, -2, 1), (0.0, 4.5, 1e-300)))


def event():
    return K._restore("DisclinationEvent", (7, 2, [0.5, -0.0, math.nan], [3, 1, 4]))


def bechstats3d(tmp_path_factory):
    out = tmp_path_factory.mktemp("bech3d")
    p = K.ActiveNematicParams3D.default_test()
    p.nx = p.ny = p.nz = 4
    q0 = K.QField3D.random_perturbation(4, 4, 4, 1.0, 0.1, 5)
    phi0 = K.ScalarField3D.uniform(4, 4, 4, 1.0, 0.2)
    return K.run_bech_3d(q0, phi0, p, 2, 1, str(out), True)[2][-1]


def wall_points():
    u = np.linspace(0.0, 2.0 * np.pi, 40, endpoint=False)
    points = np.column_stack([7.0 * np.cos(u), 5.0 * np.sin(u) + np.sin(3 * u) / 3.0])
    points[10] = [-0.0, 5.0 - 1.0 / 3.0]
    return points


def small_mesh(curve=None):
    return K.confined_mesh(curve or K.PlaneCurve.epitrochoid(2.0, 0.85, 12.0), h_bulk=2.0, h_min=0.6)


def callable_curve():
    return K.PlaneCurve.from_callable(lambda u: (6.0 * math.cos(u), 4.0 * math.sin(u)), 64)


def q2d_from_run():
    p = tiny_params2d()
    return K.run_dry_active_nematic(K.QField2D.random_perturbation(6, 5, 1.0, 0.3, 1), p, 3, 1)


# id -> factory (tmp_path_factory available to those that need a directory)
CASES = {
    "QField2D": lambda t: K.QField2D.from_numpy(special_array(12, 2), 3, 4, 0.7),
    "QField2D-empty": lambda t: K.QField2D.zeros(0, 3, 1.0),
    "ScalarField2D": lambda t: K.ScalarField2D.from_numpy(special_array(12), 4, 3, 0.25),
    "VelocityField2D": lambda t: K.stokes_solve(
        K.QField2D.random_perturbation(8, 8, 1.0, 0.3, 2), K.ActiveNematicParams.default_test()),
    "ActiveNematicParams": lambda t: tiny_params2d(),
    "ActiveNematicParams-activity-map": lambda t: params2d_with_activity_map(),
    "ActiveNematicParams-set-invalid": lambda t: params2d_invalid_after_setters(),
    "SnapStats": lambda t: q2d_from_run()[1][-1],
    "BechStats": lambda t: K.run_bech(K.QField2D.random_perturbation(8, 8, 1.0, 0.3, 3),
                                      K.ScalarField2D.uniform(8, 8, 1.0, 0.1),
                                      tiny_params2d(8, 8), 2, 1)[2][-1],
    "DefectInfo": lambda t: K.scan_defects(K.QField2D.random_perturbation(8, 8, 1.0, 0.5, 4))[0],
    "QField3D": lambda t: K.QField3D.from_numpy(special_array(24, 5), 2, 3, 4, 0.5),
    "ScalarField3D": lambda t: K.ScalarField3D.from_numpy(special_array(24), 4, 3, 2, 0.5),
    "VelocityField3D": lambda t: K.VelocityField3D.uniform(2, 2, 3, 1.0, [-0.0, math.nan, 1e-310]),
    "ActiveNematicParams3D": lambda t: params3d_with_fields(),
    "SnapStats3D": snapstats3d,
    "DisclinationLine": lambda t: line(),
    "DisclinationEvent": lambda t: event(),
    "BechStats3D": bechstats3d,
    "PlaneCurve-epitrochoid": lambda t: K.PlaneCurve.epitrochoid(2.5, 0.9, 40.0 / 3.0),
    "PlaneCurve-points": lambda t: K.PlaneCurve.from_points(wall_points(), [31.5, 2.0]),
    "ConfinedMesh": lambda t: small_mesh(),
    "ConfinedMesh-on-points": lambda t: small_mesh(K.PlaneCurve.from_points(wall_points())),
    "ConfinedMesh-on-callable": lambda t: small_mesh(callable_curve()),
    "BraidWord": lambda t: K.BraidWord(4, [1, -2, 3, 3, -1]),
    "BraidWord-empty": lambda t: K.BraidWord(1, []),
}


def round_trips(obj):
    yield "pickle-2", pickle.loads(pickle.dumps(obj, protocol=2))
    yield "pickle-5", pickle.loads(pickle.dumps(obj, protocol=5))
    yield "copy", copy.copy(obj)
    yield "deepcopy", copy.deepcopy(obj)


@pytest.mark.parametrize("case", CASES)
def test_round_trip_is_exact_and_independent(case, tmp_path_factory):
    obj = CASES[case](tmp_path_factory)
    before_state, before_view = state(obj), public_view(obj)
    for how, back in round_trips(obj):
        assert type(back) is type(obj), how
        assert back is not obj, how
        assert state(back) == before_state, how
        assert public_view(back) == before_view, how
    assert state(obj) == before_state


def test_a_restored_wall_and_mesh_answer_like_the_originals():
    for curve in (K.PlaneCurve.epitrochoid(2.0, 0.85, 12.0), K.PlaneCurve.from_points(wall_points())):
        back = pickle.loads(pickle.dumps(curve))
        for u in (0.0, 0.3, 2.5, 17.25):
            assert bits([curve.point(u), curve.tangent(u), curve.curvature_radius(u)]) == \
                bits([back.point(u), back.tangent(u), back.curvature_radius(u)])
        assert bits(curve.sample(33)) == bits(back.sample(33))
    mesh = small_mesh()
    back = copy.deepcopy(mesh)
    assert bits(mesh.imposed_charge(1.5)) == bits(back.imposed_charge(1.5))
    assert bits(mesh.anchoring_q(0.5, 0.7)) == bits(back.anchoring_q(0.5, 0.7))
    run, run_back = K.ConfinedRun(mesh, 10.0, 1.0, 8, seed=3), K.ConfinedRun(back, 10.0, 1.0, 8, seed=3)
    run.step(2)
    run_back.step(2)
    assert bits(run.q) == bits(run_back.q)


@pytest.mark.parametrize("make, why", [
    (callable_curve, "Python callable"),
    (lambda: K.ConfinedRun(small_mesh(), 10.0, 1.0, 8), "bound to the thread"),
])
def test_what_cannot_travel_refuses_with_the_reason(make, why):
    obj = make()
    for attempt in (lambda: pickle.dumps(obj), lambda: pickle.dumps(obj, protocol=5),
                    lambda: copy.copy(obj), lambda: copy.deepcopy(obj)):
        with pytest.raises(TypeError, match=f"cannot pickle '{type(obj).__name__}' object: .*{why}"):
            attempt()


def test_a_list_of_results_travels_in_one_pickle():
    q, stats = q2d_from_run()
    back_q, back_stats = pickle.loads(pickle.dumps((q, stats), protocol=5))
    assert back_q.to_numpy().tobytes() == q.to_numpy().tobytes()
    assert [repr(s) for s in back_stats] == [repr(s) for s in stats]


def test_restored_field_outlives_its_original():
    q = K.QField2D.from_numpy(special_array(12, 2), 3, 4, 0.7)
    expected = q.to_numpy().tobytes()
    back = copy.copy(q)
    del q
    assert back.to_numpy().tobytes() == expected


@pytest.mark.parametrize("make", [params2d_with_activity_map, params3d_with_fields])
def test_copies_of_parameters_change_independently(make):
    p = make()
    for c in (copy.copy(p), copy.deepcopy(p), pickle.loads(pickle.dumps(p))):
        original = state(p)
        c.zeta_eff = 123.0
        c.dt = 0.5
        c.nx = 99
        assert state(p) == original
        assert (p.zeta_eff, p.dt, p.nx) != (c.zeta_eff, c.dt, c.nx)
    if hasattr(p, "zeta_field"):
        c = copy.deepcopy(p)
        c.zeta_field = np.zeros(0)
        assert c.zeta_field is None and p.zeta_field is not None
        p.zeta_field = np.ones(p.nx * p.ny)
        assert copy.copy(p).zeta_field == [1.0] * (p.nx * p.ny)


def test_hidden_members_travel():
    p = params3d_with_fields()
    back = pickle.loads(pickle.dumps(p))
    # epsilon_a, e0 and omega_e are not shown as properties; the state carries them.
    values = back.__reduce__()[1][1]
    assert (values[17], values[18], values[19]) == (0.25, 1.5, 2.5)
    e = pickle.loads(pickle.dumps(event()))
    assert e.__reduce__()[1][1][3] == [3, 1, 4]


@pytest.mark.parametrize("name, state_, error", [
    ("NoSuchClass", (), ValueError),
    ("QField2D", [np.zeros((4, 2)), 2, 2, 1.0], TypeError),
    ("QField2D", (np.zeros((5, 2)), 2, 2, 1.0), ValueError),
    ("VelocityField3D", (np.zeros((4, 3)), 2, 2, 2, 1.0), ValueError),
    ("DisclinationLine", (np.zeros((2, 3)), np.zeros((2, 3)), np.zeros(2), np.zeros(2), 3, False,
                          (0, 0, 0), (0.0, 0.0, 0.0)), ValueError),
    ("DisclinationEvent", (1, -1, [0.0, 0.0, 0.0], []), ValueError),
    ("BraidWord", (2, [2]), ValueError),
    ("SnapStats", (1.0,), TypeError),
    ("PlaneCurve.epitrochoid", (1.7, 0.9, 1.0), ValueError),
    ("PlaneCurve", (), ValueError),
    ("ConfinedMesh", (np.zeros((3, 2)), [0, 1, 3], [0, 1, 2], np.zeros(3), np.zeros((3, 2)),
                      K.PlaneCurve.epitrochoid(2.0), (3, 1, 3, 60.0, 60.0, 0, 0.0, 1.0, 1.0, 0.5)),
     ValueError),
])
def test_malformed_state_is_refused_cleanly(name, state_, error):
    with pytest.raises(error):
        K._restore(name, state_)


# ---------------------------------------------------------------------------------------
# States no constructor could give are refused, with the reason.

def mesh_state(change):
    """A small mesh's state with one part changed by `change(parts)`."""
    parts = list(small_mesh().__reduce__()[1][1])
    parts[0] = parts[0].copy()
    parts[1] = parts[1].copy()
    parts[4] = parts[4].copy()
    change(parts)
    return tuple(parts)


def set_quality(parts, index, value):
    quality = list(parts[6])
    quality[index] = value
    parts[6] = tuple(quality)


def first_interior_vertex(parts):
    return len(parts[2])


def flip_first_triangle(parts):
    parts[1][[1, 2]] = parts[1][[2, 1]]


def repeat_a_corner(parts):
    parts[1][2] = parts[1][0]


def doubled_triangle(parts):
    parts[1] = np.concatenate([parts[1], parts[1][:3]])
    set_quality(parts, 1, parts[6][1] + 1)


def off_the_wall(parts):
    parts[0][3] += 0.5


def nan_vertex(parts):
    parts[0][first_interior_vertex(parts)] = math.nan


def boundary_out_of_order(parts):
    b = parts[2].copy() if hasattr(parts[2], "copy") else list(parts[2])
    b[0], b[1] = b[1], b[0]
    parts[2] = b


def stretched_normal(parts):
    parts[4][2] *= 1.5


def no_triangles(parts):
    parts[1] = parts[1][:0]
    set_quality(parts, 1, 0)


RESTORE_REFUSALS = [
    ("ConfinedMesh", lambda: mesh_state(lambda p: set_quality(p, 0, p[6][0] + 1)),
     "the quality record counts .* vertices, triangles and boundary vertices, but the arrays hold"),
    ("ConfinedMesh", lambda: mesh_state(lambda p: set_quality(p, 2, 5)), "the quality record counts"),
    ("ConfinedMesh", lambda: mesh_state(no_triangles), "^a mesh needs at least one triangle$"),
    ("ConfinedMesh", lambda: mesh_state(nan_vertex), r"^vertex \d+ is not finite$"),
    ("ConfinedMesh", lambda: mesh_state(boundary_out_of_order),
     "^the boundary vertices must be the first n_boundary vertices, in order$"),
    ("ConfinedMesh", lambda: mesh_state(stretched_normal), "^boundary normal 2 is not a unit vector$"),
    ("ConfinedMesh", lambda: mesh_state(off_the_wall),
     "^boundary vertex 3 does not lie on the wall at its parameter$"),
    ("ConfinedMesh", lambda: mesh_state(flip_first_triangle), "^triangle 0 is degenerate or runs clockwise$"),
    ("ConfinedMesh", lambda: mesh_state(repeat_a_corner), "^triangle 0 is degenerate or runs clockwise$"),
    ("ConfinedMesh", lambda: mesh_state(doubled_triangle), "overlap along their shared edge|more than two"),
    ("SnapStats", lambda: (0.0, 0.5, 4, 3, 0, 0.1), "^n_plus and n_minus must add up to n_defects$"),
    ("SnapStats", lambda: (0.0, 0.5, 0, 2**64 - 1, 1, 0.0), "^n_plus and n_minus must add up to n_defects$"),
    ("BechStats", lambda: (0.0, 0.5, 1, 1, 1, 0.1, 0.0, 0.0, 0.0),
     "^n_plus and n_minus must add up to n_defects$"),
    ("DefectInfo", lambda: (1, 2, np.eye(3), 3.0, 0), r"^charge_sign must be \+1 or -1$"),
    ("DefectInfo", lambda: (1, 2, np.eye(3), 4.0, 1), r"^angle must lie in \[0, pi\]$"),
    ("DefectInfo", lambda: (1, 2, np.eye(3), math.nan, -1), r"^angle must lie in \[0, pi\]$"),
    ("DefectInfo", lambda: (1, 2, np.full((3, 3), math.nan), 3.0, -1), "^holonomy must be finite$"),
    ("DisclinationEvent", lambda: (7, 0, [0.0, 0.0, 0.0], []),
     "^a creation or an annihilation names exactly one line$"),
    ("DisclinationEvent", lambda: (7, 1, [0.0, 0.0, 0.0], [1, 2]),
     "^a creation or an annihilation names exactly one line$"),
    ("DisclinationEvent", lambda: (7, 2, [0.0, 0.0, 0.0], [4]), "^a reconnection names at least two lines$"),
]


@pytest.mark.parametrize("name, make_state, message", RESTORE_REFUSALS)
def test_contradictory_states_are_refused(name, make_state, message):
    with pytest.raises(ValueError, match=message):
        K._restore(name, make_state())


def test_the_unchanged_states_restore():
    # The refusals above come from the change alone.
    assert K._restore("ConfinedMesh", mesh_state(lambda p: None)).n_triangles == small_mesh().n_triangles
    assert K._restore("SnapStats", (0.0, 0.5, 4, 3, 1, 0.1)).n_minus == 1
    assert K._restore("DefectInfo", (1, 2, np.eye(3), math.pi, -1)).charge_sign == -1


def _internal_failure():
    """A real InternalFailure: an input array shrunk while a later argument converts."""
    n = 64
    qxx, qxy, mask = np.zeros(n * n), np.zeros(n * n), np.ones(n * n, bool)

    class Late:
        def __index__(self):
            qxx.resize(1, refcheck=False)
            return n

    try:
        K.braid_detect_defects_winding(qxx, qxy, Late(), n, mask)
    except BaseException as err:  # noqa: B036 (the failure is a BaseException on purpose)
        return err
    pytest.fail("no failure")


def test_an_internal_failure_travels_as_a_runtime_error():
    err = _internal_failure()
    assert (type(err).__module__, type(err).__name__) == ("kestrane_runtime", "InternalFailure")
    # As a worker pool sends it back: an ordinary error with the message, whatever protocol.
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        back = pickle.loads(pickle.dumps(err, protocol))
        assert type(back) is RuntimeError and back.args == err.args
        assert str(back) == "qxx has 1 entries, fewer than nx * ny = 4096"
    assert type(copy.copy(err)) is RuntimeError and copy.deepcopy(err).args == err.args
