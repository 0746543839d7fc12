"""Random objects thrown at every registered callable and property setter.

Whatever comes in, a call either returns or raises one of the documented exception classes
(or the exception that a user-supplied object raised itself), and the interpreter survives.
Callables are found by introspection, so families registered later are covered too.
"""

import collections.abc
import functools
import inspect
import random

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import kestrane


class Boom(Exception):
    """Raised by the broken user objects below; must reach the caller unchanged."""


ALLOWED = (TypeError, ValueError, OverflowError, MemoryError, RuntimeError, Boom)

# Calls whose internal failures the description documents (too-short inputs, empty ranges,
# frame checks): for those, kestrane_runtime.InternalFailure is a legitimate outcome.
DOCUMENTED_INTERNAL_FAILURES = {
    "stokes_solve", "run_active_nematic_hydro", "run_bech", "ch_step_etd", "k0_convolution",
    "QField3D.random_perturbation", "braid_detect_defects",
    "braid_detect_defects_winding", "braid_word_from_frames", "BraidWord.from_frames",
}

# The confined family builds meshes whose size follows float resolution parameters, so random
# floats can ask for meshes of any size; it is left out rather than bounded here.
LEFT_OUT = {"PlaneCurve", "ConfinedMesh", "ConfinedRun", "confined_mesh"}

GRID_INTS = {"nx", "ny", "nz"}          # huge values must fail fast or stay empty
FREE_INTS = {"seed", "snap_every"}      # any value is cheap
LOOP_INTS = {"n_steps", "n", "steps", "smooth_passes", "picard"}  # cost grows with the value
PATH_PARAMS = {"out_dir"}

HUGE_VALID = [2**32, 2**40, 2**62, 2**63, 2**64 - 1]
INVALID_INTS = [-1, -2**63, 2**64, 2**100, -2**100]


def is_internal_failure(err):
    return type(err).__name__ == "InternalFailure" and type(err).__module__ == "kestrane_runtime"


# ---------------------------------------------------------------------------------------
# Broken and odd user objects.

class BadIndex:
    def __index__(self):
        raise Boom("index")


class BadFloat:
    def __float__(self):
        raise Boom("float")


class IndexTypeError:
    def __index__(self):
        raise TypeError("index says no")


class IndexReturnsFloat:
    def __index__(self):
        return 1.5


class FloatReturnsStr:
    def __float__(self):
        return "1.0"


class GoodIndex:
    def __index__(self):
        return 3


class GoodFloat:
    def __float__(self):
        return 0.5


class BadSequence(collections.abc.Sequence):
    def __len__(self):
        raise Boom("len")

    def __getitem__(self, k):
        raise Boom("getitem")


class HugeSequence(collections.abc.Sequence):
    def __len__(self):
        return 2**62

    def __getitem__(self, k):
        return 0.0


class LyingIndexError(IndexError):
    pass


class LyingSequence(collections.abc.Sequence):
    """Claims three items but fails on the second."""

    def __len__(self):
        return 3

    def __getitem__(self, k):
        if k >= 1:
            raise LyingIndexError(k)
        return 1.0


ODD_OBJECTS = [
    BadIndex(), BadFloat(), IndexTypeError(), IndexReturnsFloat(), FloatReturnsStr(),
    GoodIndex(), GoodFloat(), BadSequence(), HugeSequence(), LyingSequence(), object(),
    {"a": 1}, {}, set(), b"bytes", 1j, Ellipsis, print, kestrane, kestrane.QField2D,
    np.float64("nan"), np.int64(3), np.bool_(True),
    np.broadcast_to(np.float64(0.0), (2**40,)),           # 8 TiB when copied
    np.broadcast_to(np.float64(0.0), (2**40, 2)),
]

# What the objects above raise themselves passes through to the caller.
USER_RAISED = (Boom, LyingIndexError)


# ---------------------------------------------------------------------------------------
# Instances of the module's classes, made afresh for every use.

def module_classes():
    return {name: obj for name, obj in vars(kestrane).items()
            if isinstance(obj, type) and not name.startswith("__")}


FRAMES = [[(0.5, 0.5, 1), (2.5, 1.5, -1)], [(0.6, 0.5, 1), (2.4, 1.6, -1)]]
HARVEST_CANDIDATES = {
    "int": [2, 3, 4, 0, 1],
    "float": [0.5, 1.0, 0.1, 0.0],
    "seq": [[1, -2, 1], FRAMES, [0.1] * 16, [True] * 16, np.ones(16), np.ones((16, 2))],
}


def harvest_value(name, rnd, pool, huge_empty=False):
    if name in GRID_INTS:
        if huge_empty:
            # The first grid size huge, the others 0: a valid, empty field whose methods
            # must not walk or allocate along the huge axis.
            return 2**63 if name == "nx" else 0
        return rnd.choice([2, 3, 4])
    if name in LOOP_INTS:
        return rnd.choice([0, 2])
    if name in FREE_INTS:
        return rnd.choice([0, 1, 5])
    if name in PATH_PARAMS:
        return None
    kinds = ["int", "float", "seq"] + (["instance"] if pool else [])
    kind = rnd.choice(kinds)
    if kind == "instance":
        factories = rnd.choice(list(pool.values()))
        return rnd.choice(factories)()
    return rnd.choice(HARVEST_CANDIDATES[kind])


def creators():
    """Functions, static methods and constructors: (qualified name, callable)."""
    out = []
    for name, obj in vars(kestrane).items():
        if name.startswith("__") or name in LEFT_OUT:
            continue
        if isinstance(obj, type):
            if obj.__text_signature__ is not None:
                out.append((name, obj))
            for member, raw in vars(obj).items():
                if isinstance(raw, staticmethod) and not member.startswith("__"):
                    out.append((f"{name}.{member}", getattr(obj, member)))
        elif callable(obj):
            out.append((name, obj))
    return out


def signature_params(fn):
    try:
        return [p.name for p in inspect.signature(fn).parameters.values() if p.name != "self"]
    except (TypeError, ValueError):
        return None


def collect_instances(value, found):
    classes = tuple(module_classes().values())
    if isinstance(value, classes):
        found.append(value)
    elif isinstance(value, (list, tuple)):
        for item in value:
            collect_instances(item, found)


def build_pool():
    """Class name -> factories that make a fresh instance, found by calling the creators."""
    pool = {}
    rnd = random.Random(1234)

    def add(factory):
        found = []
        collect_instances(factory(), found)
        for index, inst in enumerate(found):
            def fresh(factory=factory, index=index):
                items = []
                collect_instances(factory(), items)
                return items[index]
            pool.setdefault(type(inst).__name__, []).append(fresh)
        return bool(found)

    # A couple of rounds, so that creators that need instances find them.
    for _ in range(3):
        for qualified, fn in creators():
            params = signature_params(fn)
            if params is None or any(p in PATH_PARAMS for p in params):
                continue
            successes = 0
            for attempt in range(60):
                huge_empty = attempt == 0 and "nx" in params
                args = [harvest_value(p, rnd, pool, huge_empty) for p in params]
                factory = functools.partial(fn, *args)
                try:
                    if add(factory):
                        successes += 1
                except BaseException as err:  # noqa: B036 - any failure just means "try again"
                    if isinstance(err, (KeyboardInterrupt, SystemExit)):
                        raise
                if successes >= 3:
                    break
    # Records that only come out of a run with defects in it.
    if "DefectInfo" not in pool:
        add(lambda: kestrane.scan_defects(kestrane.QField2D.random_perturbation(8, 8, 1.0, 0.5, 3)))
    # A run needs its field on the parameter set's grid, which random arguments rarely give.
    if "SnapStats" not in pool:
        def short_run():
            p = kestrane.ActiveNematicParams.default_test()
            p.nx = p.ny = 8
            return kestrane.run_dry_active_nematic(
                kestrane.QField2D.random_perturbation(8, 8, p.dx, 0.5, 3), p, 2, 1)
        add(short_run)
    return pool


POOL = build_pool()


# ---------------------------------------------------------------------------------------
# Strategies.

def arrays():
    dtypes = st.sampled_from([np.float64, np.float32, np.int64, np.bool_, np.complex128, ">f8"])
    shapes = st.sampled_from([(0,), (1,), (4,), (9,), (16,), (0, 2), (4, 2), (9, 2), (16, 2),
                              (16, 3), (2, 16), (3, 3, 2), (4, 4)])

    def make(dtype, shape, layout, seed):
        values = np.random.default_rng(seed).normal(size=shape)
        arr = values.astype(dtype)
        if layout == "transposed" and arr.ndim == 2:
            arr = np.ascontiguousarray(arr.T).T
        elif layout == "strided":
            arr = np.repeat(arr, 2, axis=0)[::2]
        elif layout == "readonly":
            arr.flags.writeable = False
        return arr

    return st.builds(make, dtypes, shapes,
                     st.sampled_from(["plain", "transposed", "strided", "readonly"]),
                     st.integers(0, 3))


def ints(name):
    base = list(range(0, 7)) + INVALID_INTS
    if name in GRID_INTS | FREE_INTS:
        base += HUGE_VALID
    return st.sampled_from(base) | st.booleans()


def instances():
    if not POOL:
        return st.nothing()
    return st.sampled_from(sorted(POOL)).flatmap(
        lambda cls: st.sampled_from(POOL[cls])).map(lambda factory: factory())


scalars = st.one_of(
    st.sampled_from(list(range(-2, 7)) + INVALID_INTS),
    st.floats(allow_nan=True, allow_infinity=True),
    st.text(max_size=4), st.none(), st.booleans(),
)
coords = st.one_of(st.floats(-5, 5), st.floats(-5, 5), st.just(float("nan")))
triples = st.tuples(coords, coords, st.sampled_from([1, -1, 0, 2**70]))


def anything(name=""):
    return st.one_of(
        scalars,
        ints(name),
        st.lists(scalars, max_size=5),
        st.lists(st.lists(triples, max_size=3), max_size=3),
        st.lists(triples, max_size=3).map(tuple),
        st.tuples(scalars, scalars),
        arrays(),
        st.sampled_from(ODD_OBJECTS),
        instances(),
    )


# Parameter names whose kind is known, so that most calls get past conversion and do work.
FLOAT_NAMES = {
    "dx", "dt", "amplitude", "threshold", "val", "q1", "q2", "k_r", "gamma_r", "zeta_eff", "eta",
    "a_landau", "c_landau", "lambda_", "k_l", "gamma_l", "xi_l", "noise_amp", "chi_ms",
    "kappa_ch", "a_ch", "b_ch", "m_l", "q11", "q12", "q13", "q22", "q23",
}
INSTANCE_NAMES = {
    "q": "QField", "q_init": "QField", "q_rot": "QField", "q_lip": "QField",
    "phi": "ScalarField", "phi_init": "ScalarField", "v": "VelocityField",
    "params": "ActiveNematicParams",
}
floats = st.one_of(
    *[st.floats(0.05, 5.0)] * 5,
    st.sampled_from([0.0, -0.0, -1.0, float("nan"), float("inf"), -float("inf"), 1e308, 5e-324]),
)
float_arrays = st.builds(
    lambda n, cols, seed: np.random.default_rng(seed).normal(size=(n, cols) if cols else n),
    st.sampled_from([0, 4, 6, 8, 9, 12, 16]), st.sampled_from([0, 2]), st.integers(0, 3))


def instances_like(prefix):
    names = sorted(n for n in POOL if n.startswith(prefix))
    if not names:
        return instances()
    return st.sampled_from(names).flatmap(lambda n: st.sampled_from(POOL[n])).map(lambda f: f())


def plausible(name, tmp_dir):
    """Values of the kind the parameter's name suggests."""
    if name in PATH_PARAMS:
        return st.just(tmp_dir)
    if name in GRID_INTS:
        return st.one_of(st.sampled_from([0, 1, 2, 3, 4]), st.sampled_from([2, 3, 4]), ints(name))
    if name in LOOP_INTS:
        return st.sampled_from([0, 1, 2, 4])
    if name in FREE_INTS:
        return ints(name)
    if name in FLOAT_NAMES:
        return floats
    if name in INSTANCE_NAMES:
        return instances_like(INSTANCE_NAMES[name])
    if name == "arr":
        return float_arrays
    if name == "frames":
        return st.lists(st.lists(triples, max_size=3), max_size=3)
    if name in ("codes", "n_strands"):
        small = st.sampled_from([-3, -2, -1, 1, 2, 3])
        return st.lists(small, max_size=6) if name == "codes" else st.sampled_from([0, 1, 2, 3, 4])
    if name == "mask":
        return st.one_of(st.lists(st.booleans(), max_size=20), st.just([True] * 16))
    if name in ("qxx", "qxy"):
        return st.one_of(float_arrays, st.lists(st.floats(-1, 1), max_size=20))
    return anything(name)


def value_for(name, tmp_dir):
    """Anything at all, except that a path is never a random string (a run would create it)."""
    if name in PATH_PARAMS:
        return st.one_of(st.just(tmp_dir), st.none(), st.integers(0, 3), st.sampled_from(ODD_OBJECTS))
    if name in LOOP_INTS:
        return st.one_of(ints(name), scalars)
    return anything(name)


def draw_values(data, params, tmp_dir):
    """Mostly plausible values with at most one junk argument, sometimes junk throughout."""
    mode = data.draw(st.sampled_from(["plausible"] * 2 + ["one_junk"] * 2 + ["random"]), label="mode")
    junk = data.draw(st.integers(0, max(len(params) - 1, 0)), label="junk_at")
    values = []
    for k, name in enumerate(params):
        wild = mode == "random" or (mode == "one_junk" and k == junk)
        strategy = value_for(name, tmp_dir) if wild else plausible(name, tmp_dir)
        values.append(data.draw(strategy, label=name))
    return values


# ---------------------------------------------------------------------------------------
# Targets.

def targets():
    out = []
    for qualified, fn in creators():
        out.append(pytest.param(("call", qualified, fn), id=qualified))
    for name, cls in module_classes().items():
        if name in LEFT_OUT:
            continue
        if cls.__text_signature__ is None:
            out.append(pytest.param(("call", name, cls), id=f"{name}()"))
        for member, raw in vars(cls).items():
            if member.startswith("__"):
                continue
            if inspect.ismethoddescriptor(raw) and not isinstance(raw, staticmethod):
                out.append(pytest.param(("method", f"{name}.{member}", (name, member)),
                                        id=f"{name}.{member}"))
            elif inspect.isgetsetdescriptor(raw):
                out.append(pytest.param(("setter", f"{name}.{member}", (name, member)),
                                        id=f"{name}.{member}="))
    return out


def check_outcome(qualified, params, run, extra=()):
    allowed = ALLOWED + USER_RAISED + extra
    if params and PATH_PARAMS & set(params):
        allowed = allowed + (OSError,)
    try:
        result = run()
    except BaseException as err:
        if isinstance(err, (KeyboardInterrupt, SystemExit)):
            raise
        if is_internal_failure(err) and qualified in DOCUMENTED_INTERNAL_FAILURES:
            return
        name = f"{type(err).__module__}.{type(err).__name__}"
        assert isinstance(err, allowed), f"{qualified}: {name}: {err}"
        return
    touch(result)


def touch(value):
    """Results must be fully readable: repr and every property of every instance returned."""
    found = []
    collect_instances(value, found)
    for inst in found:
        repr(inst)
        for name, raw in vars(type(inst)).items():
            if inspect.isgetsetdescriptor(raw) and not name.startswith("__"):
                getattr(inst, name)


def bind(data, params, values):
    """Positional prefix, keywords in random order, and sometimes a binding mistake."""
    n = len(params)
    k = data.draw(st.integers(0, n), label="positional")
    args = list(values[:k])
    kwargs = dict(zip(params[k:], values[k:]))
    mistake = data.draw(st.sampled_from(["none"] * 12 + ["drop", "extra", "unknown", "twice"]))
    if mistake == "drop" and n:
        victim = data.draw(st.sampled_from(params))
        if victim in kwargs:
            del kwargs[victim]
        elif args:
            args.pop()
    elif mistake == "extra":
        args = list(values) + [0]
        kwargs = {}
    elif mistake == "unknown":
        kwargs["not_a_parameter"] = 1
    elif mistake == "twice" and k:
        kwargs[params[0]] = values[0]
    order = data.draw(st.permutations(list(kwargs)))
    return args, {key: kwargs[key] for key in order}


FUZZ = settings(max_examples=40, deadline=None, database=None,
                suppress_health_check=list(HealthCheck))


@pytest.mark.parametrize("target", targets())
@FUZZ
@given(data=st.data())
def test_random_arguments_raise_only_documented_errors(target, data, tmp_path_factory):
    kind, qualified, what = target
    tmp_dir = str(tmp_path_factory.getbasetemp() / "fuzz_out")

    if kind == "setter":
        cls_name, member = what
        if cls_name not in POOL:
            return
        obj = data.draw(st.sampled_from(POOL[cls_name])).__call__()
        value = data.draw(st.one_of(plausible(member, tmp_dir), value_for(member, tmp_dir)),
                          label="value")

        def run():
            if data.draw(st.integers(0, 9)) == 0:
                delattr(obj, member)
            else:
                setattr(obj, member, value)

        check_outcome(qualified, None, run, extra=(AttributeError,))
        touch(obj)  # whatever was stored, the object stays readable
        return

    if kind == "method":
        cls_name, member = what
        if cls_name not in POOL:
            return
        if data.draw(st.integers(0, 7)) == 0:
            # The unbound method with a first argument of any kind.
            fn = functools.partial(getattr(module_classes()[cls_name], member),
                                   data.draw(anything(), label="self"))
        else:
            fn = getattr(data.draw(st.sampled_from(POOL[cls_name])).__call__(), member)
    else:
        fn = what

    params = signature_params(fn)
    if params is None:
        params = [f"a{i}" for i in range(data.draw(st.integers(0, 3)))]
    values = draw_values(data, params, tmp_dir)
    args, kwargs = bind(data, params, values)
    check_outcome(qualified, params, lambda: fn(*args, **kwargs))


def test_pool_reaches_every_2d_class():
    # Without instances the method and setter fuzzing above would silently do nothing.
    assert {"ActiveNematicParams", "QField2D", "ScalarField2D", "SnapStats", "DefectInfo"} <= set(POOL)
