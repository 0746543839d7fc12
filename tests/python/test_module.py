"""The module as a whole: what import registers, in which order, and how callables present."""

import inspect
import math
import os
import pickle
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import kestrane

# Every name the module may register, in registration order: (name, is_class).
REGISTRATION = [
    ("ActiveNematicParams", True),
    ("QField2D", True),
    ("ScalarField2D", True),
    ("VelocityField2D", True),
    ("SnapStats", True),
    ("BechStats", True),
    ("DefectInfo", True),
    ("run_dry_active_nematic", False),
    ("run_active_nematic_hydro", False),
    ("run_bech", False),
    ("stokes_solve", False),
    ("k0_convolution", False),
    ("scan_defects", False),
    ("ch_step_etd", False),
    ("ActiveNematicParams3D", True),
    ("QField3D", True),
    ("VelocityField3D", True),
    ("ScalarField3D", True),
    ("SnapStats3D", True),
    ("BechStats3D", True),
    ("DisclinationLine", True),
    ("DisclinationEvent", True),
    ("run_dry_active_nematic_3d", False),
    ("run_bech_3d", False),
    ("BraidWord", True),
    ("braid_detect_defects", False),
    ("braid_detect_defects_winding", False),
    ("braid_word_from_frames", False),
    ("braid_topological_entropy", False),
    ("PlaneCurve", True),
    ("ConfinedMesh", True),
    ("confined_mesh", False),
    ("ConfinedRun", True),
]
IS_CLASS = dict(REGISTRATION)

# What the module registers already; later families only add to it.
REQUIRED = [
    "ActiveNematicParams", "QField2D", "ScalarField2D", "VelocityField2D", "SnapStats",
    "DefectInfo", "run_dry_active_nematic", "scan_defects",
]

CONSTRUCTIBLE = {"ActiveNematicParams", "ActiveNematicParams3D", "BraidWord", "ConfinedRun"}

# Module functions: parameter names, and how many leading ones are required.
FUNCTION_PARAMS = {
    "run_dry_active_nematic": (
        "q_init, params, n_steps, snap_every, progress, seed, start_step, out_dir, on_snapshot", 4),
    "run_active_nematic_hydro": (
        "q_init, params, n_steps, snap_every, progress, seed, start_step, out_dir, on_snapshot", 4),
    "run_bech": ("q_init, phi_init, params, n_steps, snap_every, progress, seed, start_step, "
                 "out_dir, on_snapshot", 5),
    "stokes_solve": ("q, params", 2),
    "k0_convolution": ("q_rot, params", 2),
    "scan_defects": ("q, threshold", 1),
    "ch_step_etd": ("phi, q_lip, v, params", 4),
    "run_dry_active_nematic_3d": (
        "q_init, params, n_steps, snap_every, out_dir, track_defects, start_step, progress, seed",
        6),
    "run_bech_3d": (
        "q_init, phi_init, params, n_steps, snap_every, out_dir, track_defects, start_step, "
        "progress, seed", 7),
    "braid_detect_defects": ("qxx, qxy, nx, ny, threshold, mask", 6),
    "braid_detect_defects_winding": ("qxx, qxy, nx, ny, mask", 5),
    "braid_word_from_frames": ("frames", 1),
    "braid_topological_entropy": ("n_strands, codes", 2),
    "confined_mesh": (
        "curve, h_bulk, h_min, grade, boundary_frac, smooth_passes, seed, cusp_edge", 1),
}


def own_names():
    # Private helpers (the pickle restore function) are not part of the registry.
    return [name for name in vars(kestrane) if not name.startswith("_")]


def registered(kind=None):
    names = [n for n in own_names() if n in IS_CLASS]
    if kind is None:
        return names
    return [n for n in names if IS_CLASS[n] == (kind == "class")]


def test_public_names_are_the_registry_in_registration_order():
    names = own_names()
    assert names == [name for name, _ in REGISTRATION if name in names]
    assert set(REQUIRED) <= set(names)
    for name in names:
        obj = getattr(kestrane, name)
        assert isinstance(obj, type) == IS_CLASS[name], name


def quick_start_lines():
    lines = kestrane.__doc__.splitlines()
    at = lines.index("Quick start")
    assert lines[at + 1] == "-" * len("Quick start")
    return lines[at + 2: at + 7]


def test_docstring_quick_start_is_exact():
    title = kestrane.__doc__.splitlines()[0].lower()
    assert "active nematic" in title and "simulation" in title
    assert quick_start_lines() == [
        "  import kestrane, numpy as np",
        "  p  = kestrane.ActiveNematicParams.default_test()",
        "  q0 = kestrane.QField2D.random_perturbation(p.nx, p.ny, p.dx, 0.001, 42)",
        "  q, stats = kestrane.run_dry_active_nematic(q0, p, 5000, 100)",
        "  S = np.array(q.order_param()).reshape(p.nx, p.ny)",
    ]


def test_quick_start_runs_as_written():
    scope = {}
    exec(textwrap.dedent("\n".join(quick_start_lines())), scope)
    assert scope["S"].shape == (64, 64)
    assert len(scope["stats"]) == 51
    assert [s.time for s in scope["stats"]][:3] == pytest.approx([0.0, 1.0, 2.0])


SUBINTERPRETER_SCRIPT = """
import sys
try:
    import _xxsubinterpreters as interpreters
except ImportError:
    import _interpreters as interpreters
if MAIN_FIRST:
    import kestrane
sub = interpreters.create()
try:
    interpreters.run_string(sub, "import kestrane")
    print("imported")
except Exception as e:
    print("refused:", e)
interpreters.destroy(sub)
import kestrane
try:
    kestrane.BraidWord(3, None)
except TypeError as e:
    print(e)
print(kestrane.braid_detect_defects_winding([1., 0., 0., 1.], [0.] * 4, 2, 2, [True] * 4))
"""


@pytest.mark.parametrize("main_first", [True, False])
def test_a_sub_interpreter_is_refused_and_leaves_the_main_one_sound(main_first):
    try:
        import _xxsubinterpreters  # noqa: F401
    except ImportError:
        pytest.importorskip("_interpreters")
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(kestrane.__file__), env.get("PYTHONPATH", "")])
    done = subprocess.run(
        [sys.executable, "-c", SUBINTERPRETER_SCRIPT.replace("MAIN_FIRST", str(main_first))],
        env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    # How the failure is shown differs between Python versions; its type and text do not.
    assert lines[0].startswith("refused:") and "ImportError" in lines[0]
    assert lines[0].endswith("kestrane can only be imported in the main interpreter, "
                             "not in a sub-interpreter")
    assert lines[1:] == ["argument 'codes': 'None' is not an instance of 'Sequence'", "[]"]


def test_import_raises_no_warning_in_a_fresh_interpreter():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(kestrane.__file__), env.get("PYTHONPATH", "")])
    done = subprocess.run(
        [sys.executable, "-W", "error", "-c",
         "import kestrane; kestrane.QField2D.zeros(2, 2, 1.0).to_numpy()"],
        env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""


@pytest.mark.parametrize("name", registered("class"))
def test_class_identity_and_docstring(name):
    cls = getattr(kestrane, name)
    # Every class belongs to the module, so documentation tools list it and pickle finds it.
    assert cls.__module__ == "kestrane" and cls.__qualname__ == name
    assert repr(cls) == f"<class 'kestrane.{name}'>"
    assert pickle.loads(pickle.dumps(cls)) is cls
    assert cls.__doc__


@pytest.mark.parametrize("name", [n for n in registered("class") if n not in CONSTRUCTIBLE])
def test_classes_without_constructor_refuse_instantiation(name):
    with pytest.raises(TypeError):
        getattr(kestrane, name)()
    with pytest.raises(TypeError):
        getattr(kestrane, name)(1, x=2)


def all_callables():
    """(qualified name, callable, is_method) for every function and class member."""
    out = []
    for name in registered():
        obj = getattr(kestrane, name)
        if not IS_CLASS[name]:
            out.append((name, obj, False))
            continue
        for member, raw in vars(obj).items():
            if member.startswith("__"):
                continue
            if isinstance(raw, staticmethod) or inspect.ismethoddescriptor(raw):
                out.append((f"{name}.{member}", getattr(obj, member),
                            not isinstance(raw, staticmethod)))
    return out


@pytest.mark.parametrize("qualified, fn, is_method", all_callables(),
                         ids=[c[0] for c in all_callables()])
def test_every_callable_has_a_signature_of_plain_parameters(qualified, fn, is_method):
    sig = inspect.signature(fn)
    params = list(sig.parameters.values())
    if is_method:
        assert params[0].name == "self"
        params = params[1:]
    assert all(p.kind is p.POSITIONAL_OR_KEYWORD for p in params), sig
    if qualified in FUNCTION_PARAMS:
        names, required = FUNCTION_PARAMS[qualified]
        assert [p.name for p in params] == names.split(", ")
        assert [p.default is p.empty for p in params] == [
            k < required for k in range(len(params))]


def test_scan_defects_shows_its_real_default():
    assert kestrane.scan_defects.__text_signature__ == "(q, threshold=1.5707963267948966)"
    assert inspect.signature(kestrane.scan_defects).parameters["threshold"].default == math.pi / 2


def test_constructor_signature_is_readable():
    sig = inspect.signature(kestrane.ActiveNematicParams)
    assert list(sig.parameters)[:3] == ["nx", "ny", "dx"]
    assert sig.parameters["m_l"].default == 0.1
    assert sig.parameters["noise_amp"].default == 0.0


# ---------------------------------------------------------------------------------------
# Keywords in any order bind exactly like positions.

PARAM_ARGS = dict(nx=8, ny=6, dx=0.7, dt=0.02, k_r=1.3, gamma_r=0.9, zeta_eff=1.5, eta=1.1,
                  a_landau=-0.4, c_landau=3.0, lambda_=0.6, k_l=0.4, gamma_l=1.2, xi_l=4.0,
                  noise_amp=0.0, chi_ms=0.25, kappa_ch=1.5, a_ch=0.5, b_ch=2.0, m_l=0.3)


def fingerprint(value):
    """A comparable summary of any result: arrays, fields, records, lists, tuples."""
    if isinstance(value, (list, tuple)):
        return type(value).__name__, [fingerprint(v) for v in value]
    if hasattr(value, "to_numpy"):
        return repr(value), value.to_numpy().tobytes()
    if type(value).__module__ == "kestrane" and type(value).__name__ in IS_CLASS:
        props = sorted(n for n, d in vars(type(value)).items() if inspect.isgetsetdescriptor(d)
                       and not n.startswith("__"))
        return repr(value), [repr(getattr(value, n)) for n in props]
    return repr(value)


def keyword_cases():
    p = kestrane.ActiveNematicParams(**{k: v for k, v in PARAM_ARGS.items()})
    q = kestrane.QField2D.random_perturbation(p.nx, p.ny, p.dx, 0.2, 3)
    arr2 = np.arange(60.0).reshape(30, 2) / 60
    return [
        ("run_dry_active_nematic", kestrane.run_dry_active_nematic,
         dict(q_init=q, params=p, n_steps=7, snap_every=3)),
        ("scan_defects", kestrane.scan_defects, dict(q=q, threshold=0.5)),
        ("QField2D.uniform", kestrane.QField2D.uniform, dict(nx=3, ny=4, dx=0.5, q1=0.1, q2=-0.2)),
        ("QField2D.random_perturbation", kestrane.QField2D.random_perturbation,
         dict(nx=3, ny=4, dx=0.5, amplitude=0.1, seed=9)),
        ("QField2D.from_numpy", kestrane.QField2D.from_numpy, dict(arr=arr2, nx=5, ny=6, dx=2.0)),
        ("ScalarField2D.uniform", kestrane.ScalarField2D.uniform, dict(nx=3, ny=4, dx=0.5, val=1.5)),
        ("ScalarField2D.from_numpy", kestrane.ScalarField2D.from_numpy,
         dict(arr=arr2.ravel(), nx=10, ny=6, dx=2.0)),
        ("ActiveNematicParams", kestrane.ActiveNematicParams, dict(PARAM_ARGS)),
    ]


@pytest.mark.parametrize("name, fn, kwargs", keyword_cases(), ids=[c[0] for c in keyword_cases()])
def test_keywords_in_any_order_equal_positional(name, fn, kwargs):
    positional = fingerprint(fn(*kwargs.values()))
    reversed_kw = dict(reversed(list(kwargs.items())))
    assert fingerprint(fn(**reversed_kw)) == positional
    keys = list(kwargs)
    half = len(keys) // 2
    mixed = fn(*[kwargs[k] for k in keys[:half]], **{k: kwargs[k] for k in reversed(keys[half:])})
    assert fingerprint(mixed) == positional


def test_scan_defects_default_threshold_is_half_pi():
    q = kestrane.QField2D.random_perturbation(12, 12, 1.0, 0.5, 11)
    assert fingerprint(kestrane.scan_defects(q)) == fingerprint(
        kestrane.scan_defects(q, math.pi / 2))
    assert fingerprint(kestrane.scan_defects(q)) != fingerprint(kestrane.scan_defects(q, 0.0))


def test_run_leaves_its_inputs_unchanged():
    q0 = kestrane.QField2D.random_perturbation(8, 8, 1.0, 0.1, 5)
    p = kestrane.ActiveNematicParams.default_test()
    p.nx = p.ny = 8
    before = fingerprint(q0), repr(p), p.dt
    q, stats = kestrane.run_dry_active_nematic(q0, p, 20, 10)
    assert (fingerprint(q0), repr(p), p.dt) == before
    assert q is not q0 and fingerprint(q) != fingerprint(q0)
    assert type(q) is kestrane.QField2D and type(stats[0]) is kestrane.SnapStats
    assert len(stats) == 3


def test_type_stub_is_installed_and_matches_the_module():
    import ast
    from pathlib import Path

    stub = Path(kestrane.__file__).with_name("kestrane.pyi")
    assert stub.exists(), "kestrane.pyi is installed beside the extension"
    tree = ast.parse(stub.read_text())
    stubbed = {node.name: node for node in tree.body
               if isinstance(node, (ast.ClassDef, ast.FunctionDef))}
    public = {name for name in vars(kestrane) if not name.startswith("_")}
    assert set(stubbed) == public
    for name, node in stubbed.items():
        if isinstance(node, ast.ClassDef):
            members = {item.name for item in node.body if isinstance(item, ast.FunctionDef)}
            members |= {item.target.id for item in node.body
                        if isinstance(item, ast.AnnAssign) and not item.target.id.startswith("_")}
            actual = {m for m in vars(getattr(kestrane, name)) if not m.startswith("_")}
            assert members - {"__new__", "__len__", "__eq__", "__ne__"} == actual, name
