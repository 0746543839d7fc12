"""The call boundary: binding, conversion, arrays in and out, properties, borrows, failures."""

import gc
import os
import re
import subprocess
import sys

import numpy as np
import pytest

import kestrane

Q = kestrane.QField2D
S = kestrane.ScalarField2D
P = kestrane.ActiveNematicParams
RUN = kestrane.run_dry_active_nematic

PARAMS14 = (64, 64, 1.0, 0.01, 1.0, 1.0, 2.0, 1.0, -0.5, 4.5, 0.7, 0.5, 1.0, 5.0)


def q4():
    return Q.zeros(4, 4, 1.0)


def run_child(code):
    """Runs `code` in a fresh interpreter that imports this build of the module."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(kestrane.__file__), env.get("PYTHONPATH", "")])
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                          timeout=120)


# ---------------------------------------------------------------------------------------
# Binding: which message for which mismatch between arguments and parameters.

BINDING_CASES = [
    (lambda: RUN(q4(), P.default_test(), 10),
     "run_dry_active_nematic() missing 1 required positional argument: 'snap_every'"),
    (lambda: RUN(q4(), P.default_test()),
     "run_dry_active_nematic() missing 2 required positional arguments: 'n_steps' and 'snap_every'"),
    (lambda: RUN(),
     "run_dry_active_nematic() missing 4 required positional arguments: "
     "'q_init', 'params', 'n_steps', and 'snap_every'"),
    (lambda: RUN(snap_every=1, n_steps=1),
     "run_dry_active_nematic() missing 2 required positional arguments: 'q_init' and 'params'"),
    (lambda: kestrane.scan_defects(threshold=1.0),
     "scan_defects() missing 1 required positional argument: 'q'"),
    (lambda: kestrane.scan_defects(q4(), 1.0, 2),
     "scan_defects() takes from 1 to 2 positional arguments but 3 were given"),
    (lambda: Q.zeros(4, 4, 1.0, 5), "QField2D.zeros() takes 3 positional arguments but 4 were given"),
    (lambda: q4().to_numpy(1), "QField2D.to_numpy() takes 0 positional arguments but 1 was given"),
    (lambda: P.default_test(None, None),
     "ActiveNematicParams.default_test() takes 0 positional arguments but 2 were given"),
    (lambda: Q.zeros(4, 4, 1.0, dt=0.1), "QField2D.zeros() got an unexpected keyword argument 'dt'"),
    (lambda: q4().max_norm(q=1), "QField2D.max_norm() got an unexpected keyword argument 'q'"),
    (lambda: Q.zeros(4, 4, nx=4), "QField2D.zeros() got multiple values for argument 'nx'"),
    (lambda: kestrane.scan_defects(q4(), 1.0, threshold=2.0),
     "scan_defects() got multiple values for argument 'threshold'"),
    (lambda: P(), "ActiveNematicParams.__new__() missing 14 required positional arguments: "
                  "'nx', 'ny', 'dx', 'dt', 'k_r', 'gamma_r', 'zeta_eff', 'eta', 'a_landau', "
                  "'c_landau', 'lambda_', 'k_l', 'gamma_l', and 'xi_l'"),
    (lambda: P(*PARAMS14[:13]),
     "ActiveNematicParams.__new__() missing 1 required positional argument: 'xi_l'"),
    (lambda: P(*PARAMS14, *[1.0] * 7),
     "ActiveNematicParams.__new__() takes from 14 to 20 positional arguments but 21 were given"),
    (lambda: P(*PARAMS14, zeta=1.0),
     "ActiveNematicParams.__new__() got an unexpected keyword argument 'zeta'"),
    (lambda: P(*PARAMS14, nx=3),
     "ActiveNematicParams.__new__() got multiple values for argument 'nx'"),
    # Binding is settled before any argument is converted.
    (lambda: Q.zeros("a", None, [], 4), "QField2D.zeros() takes 3 positional arguments but 4 were given"),
    (lambda: RUN(None, None), "run_dry_active_nematic() missing 2 required positional arguments: "
                              "'n_steps' and 'snap_every'"),
]


@pytest.mark.parametrize("call, message", BINDING_CASES, ids=[m for _, m in BINDING_CASES])
def test_binding_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
    assert info.value.__cause__ is None


@pytest.mark.parametrize("keyword", ["é", "\ud800"])
def test_any_unknown_keyword_is_a_type_error(keyword):
    # Keyword names are arbitrary str objects, including ones with no UTF-8 form.
    with pytest.raises(TypeError) as info:
        Q.zeros(4, 4, 1.0, **{keyword: 1})
    assert str(info.value).startswith("QField2D.zeros() got an unexpected keyword argument '")


# ---------------------------------------------------------------------------------------
# Conversion: TypeError gets the parameter's name, everything else passes unchanged.

class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Floaty:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


class Boom(Exception):
    pass


class Raising:
    def __init__(self, exc):
        self.exc = exc

    def __index__(self):
        raise self.exc

    def __float__(self):
        raise self.exc


PREFIXED_CASES = [
    (lambda: Q.zeros(4.0, 4, 1.0), "nx", "'float' object cannot be interpreted as an integer"),
    (lambda: Q.zeros(np.float64(4.0), 4, 1.0), "nx", None),
    (lambda: Q.zeros(4, "4", 1.0), "ny", None),
    (lambda: Q.zeros(4, 4, "a"), "dx", None),
    (lambda: Q.zeros(4, 4, None), "dx", None),
    (lambda: Q.zeros(4, 4, Floaty("x")), "dx", None),        # __float__ returning a non-float
    (lambda: Q.zeros(4, 4, Raising(TypeError("inner"))), "dx", "inner"),
    (lambda: Q.zeros(Raising(TypeError("inner")), 4, 1.0), "nx", "inner"),
    (lambda: Q.random_perturbation(4, 4, 1.0, 0.1, 1.5), "seed", None),
    (lambda: Q.uniform(4, 4, 1.0, 0.1, [0.2]), "q2", None),
    (lambda: RUN(None, P.default_test(), 1, 1), "q_init", "'None' is not an instance of 'QField2D'"),
    (lambda: RUN(S.zeros(4, 4, 1.0), P.default_test(), 1, 1), "q_init",
     "'ScalarField2D' object is not an instance of 'QField2D'"),
    (lambda: RUN(q4(), q4(), 1, 1), "params",
     "'QField2D' object is not an instance of 'ActiveNematicParams'"),
    (lambda: RUN(q4(), P.default_test(), 1, "1"), "snap_every", None),
    (lambda: kestrane.scan_defects([[0.0, 0.0]]), "q", "'list' object is not an instance of 'QField2D'"),
    (lambda: kestrane.scan_defects(q4(), "pi"), "threshold", None),
    # The first bad argument in parameter order is the one reported.
    (lambda: Q.zeros(4.0, "a", None), "nx", None),
    (lambda: P(*PARAMS14[:5], "x", *PARAMS14[6:13], "y"), "gamma_r", None),
]


@pytest.mark.parametrize("call, param, inner", PREFIXED_CASES)
def test_type_errors_name_the_argument_and_keep_the_cause(call, param, inner):
    with pytest.raises(TypeError) as info:
        call()
    err = info.value
    prefix = f"argument '{param}': "
    assert str(err).startswith(prefix)
    assert isinstance(err.__cause__, TypeError)
    assert str(err) == prefix + str(err.__cause__)
    if inner is not None:
        assert str(err.__cause__) == inner


UNPREFIXED_CASES = [
    (lambda: Q.zeros(-1, 4, 1.0), OverflowError),
    (lambda: Q.zeros(4, 2**64, 1.0), OverflowError),
    (lambda: Q.random_perturbation(2, 2, 1.0, 0.1, -1), OverflowError),
    (lambda: Q.zeros(4, 4, 10**400), OverflowError),                # int too large for a float
    (lambda: RUN(q4(), P.default_test(), -1, 1), OverflowError),
    (lambda: Q.zeros(Raising(ValueError("mine")), 4, 1.0), ValueError),
    (lambda: Q.zeros(4, 4, Raising(Boom("mine"))), Boom),
    # An earlier OverflowError wins over a later TypeError.
    (lambda: Q.zeros(-1, 4.0, "a"), OverflowError),
]


@pytest.mark.parametrize("call, exc", UNPREFIXED_CASES)
def test_other_conversion_errors_pass_unchanged(call, exc):
    with pytest.raises(exc) as info:
        call()
    assert type(info.value) is exc
    assert not str(info.value).startswith("argument ")


def test_user_exception_reaches_the_caller_as_raised():
    original = Boom("from __index__")
    with pytest.raises(Boom) as info:
        Q.zeros(Raising(original), 2, 1.0)
    assert info.value is original


@pytest.mark.parametrize("nx", [3, True, np.int64(3), np.uint8(3), Index(3), 2**64 - 1])
def test_integer_parameters_accept_integer_values(nx):
    # ny = 0 keeps the field empty, so even the largest value is cheap.
    q = Q.zeros(nx, 0, 1.0)
    assert q.nx == int(nx) and type(q.nx) is int
    assert len(q) == 0


@pytest.mark.parametrize("dx, expected", [
    (0.25, 0.25), (3, 3.0), (True, 1.0), (np.float32(0.5), 0.5), (Floaty(0.125), 0.125),
    (Index(7), 7.0), (2**53 + 1, float(2**53 + 1)), (float("-inf"), float("-inf")),
])
def test_float_parameters_accept_numbers_and_number_like_objects(dx, expected):
    q = Q.zeros(1, 1, dx)
    assert q.dx == expected and type(q.dx) is float


def test_bool_parameters_take_only_true_and_false(tmp_path):
    # The first bool-typed parameter among the registered callables; none in the 2D family.
    if not hasattr(kestrane, "run_dry_active_nematic_3d"):
        pytest.skip("no callable with a bool parameter is registered yet")
    q = kestrane.QField3D.zeros(2, 2, 2, 1.0)
    p = kestrane.ActiveNematicParams3D.default_test()
    for bad in (1, 0, None, "yes", np.bool_(True)):
        with pytest.raises(TypeError, match=r"^argument 'track_defects': "):
            kestrane.run_dry_active_nematic_3d(q, p, 0, 0, str(tmp_path), bad)


# ---------------------------------------------------------------------------------------
# NumPy arrays in.

# An array of the wrong kind is refused naming the dtype and shape wanted and given.
WANTED = "expected a float64 array of shape (n, 2), got an array of dtype "
SWAPPED = ">f8" if np.little_endian else "<f8"

REFUSED_ARRAYS = [
    (np.zeros((16, 2), dtype=np.float32), WANTED + "float32 and shape (16, 2)"),
    (np.zeros((16, 2), dtype=np.int64), WANTED + "int64 and shape (16, 2)"),
    (np.zeros((16, 2), dtype=np.complex128), WANTED + "complex128 and shape (16, 2)"),
    (np.zeros((16, 2), dtype=SWAPPED), WANTED + SWAPPED + " and shape (16, 2)"),
    (np.zeros(32), WANTED + "float64 and shape (32,)"),
    (np.zeros((16, 2, 1)), WANTED + "float64 and shape (16, 2, 1)"),
    (np.zeros((4, 4, 2)), WANTED + "float64 and shape (4, 4, 2)"),
    (np.zeros((16, 2)).tolist(), "'list' object is not an instance of 'ndarray'"),
    (((0.0, 0.0),) * 16, "'tuple' object is not an instance of 'ndarray'"),
    (None, None),
]


@pytest.mark.parametrize("arr, message", REFUSED_ARRAYS)
def test_q_from_numpy_refuses_anything_but_2d_float64_arrays(arr, message):
    with pytest.raises(TypeError) as info:
        Q.from_numpy(arr, 4, 4, 1.0)
    assert str(info.value).startswith("argument 'arr': ")
    if message is not None:
        assert str(info.value) == "argument 'arr': " + message


@pytest.mark.parametrize("arr, message", [
    (np.zeros((4, 4)), "expected a float64 array of shape (n,), got an array of dtype float64 and shape (4, 4)"),
    (np.zeros(16, dtype=np.float32),
     "expected a float64 array of shape (n,), got an array of dtype float32 and shape (16,)"),
    ([0.0] * 16, "'list' object is not an instance of 'ndarray'"),
])
def test_scalar_from_numpy_refuses_anything_but_1d_float64_arrays(arr, message):
    with pytest.raises(TypeError) as info:
        S.from_numpy(arr, 4, 4, 1.0)
    assert str(info.value) == "argument 'arr': " + message


@pytest.mark.parametrize("call, message", [
    (lambda: kestrane.QField3D.from_numpy(np.zeros((8, 5), np.float32), 2, 2, 2, 1.0),
     "expected a float64 array of shape (n, 5), got an array of dtype float32 and shape (8, 5)"),
    (lambda: kestrane.ScalarField3D.from_numpy(np.zeros((2, 2, 2)), 2, 2, 2, 1.0),
     "expected a float64 array of shape (n,), got an array of dtype float64 and shape (2, 2, 2)"),
    (lambda: kestrane.PlaneCurve.from_points(np.zeros((4, 2, 1))),
     "expected a float64 array of shape (n, 2), got an array of dtype float64 and shape (4, 2, 1)"),
    (lambda: kestrane.PlaneCurve.from_points([1.0, 2.0, 3.0]),
     "expected a float64 array of shape (n, 2), got an array of dtype float64 and shape (3,)"),
])
def test_other_array_conversions_name_the_dtype_and_shape_wanted(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value).endswith(": " + message)


class Sub(np.ndarray):
    pass


def strided_inputs():
    base = np.arange(64.0).reshape(32, 2) * 0.01 - 0.3
    ro = base[:16].copy()
    ro.flags.writeable = False
    return {
        "contiguous": base[:16].copy(),
        "transposed": np.ascontiguousarray(base[:16].T).T,
        "every_other_row": base[::2],
        "reversed": base[15::-1],
        "column_slice": np.arange(48.0).reshape(16, 3)[:, 1:],
        "fortran": np.asfortranarray(base[:16]),
        "read_only": ro,
        "subclass": base[:16].copy().view(Sub),
    }


@pytest.mark.parametrize("kind, arr", list(strided_inputs().items()), ids=list(strided_inputs()))
def test_any_strides_are_read_in_logical_order(kind, arr):
    expected = np.array(arr, dtype=np.float64, order="C")
    q = Q.from_numpy(arr, 4, 4, 1.0)
    np.testing.assert_array_equal(q.to_numpy(), expected)
    s = S.from_numpy(np.asarray(arr)[:, 1], 2, 8, 1.0)
    np.testing.assert_array_equal(s.to_numpy(), expected[:, 1])


def test_zeros_2x16_transposed_view_is_accepted():
    view = np.zeros((2, 16)).T
    assert not view.flags.c_contiguous
    assert Q.from_numpy(view, 4, 4, 1.0).to_numpy().shape == (16, 2)


def test_input_array_is_copied_not_kept():
    arr = np.full((16, 2), 0.25)
    q = Q.from_numpy(arr, 4, 4, 1.0)
    arr[:] = 9.0
    assert q.max_norm() == pytest.approx(np.hypot(0.25, 0.25))


# ---------------------------------------------------------------------------------------
# NumPy arrays out.

ARRAY_RESULTS = [
    ("QField2D.to_numpy", lambda: Q.random_perturbation(3, 5, 1.0, 0.4, 2), "to_numpy", (15, 2)),
    ("QField2D.order_param", lambda: Q.random_perturbation(3, 5, 1.0, 0.4, 2), "order_param", (15,)),
    ("QField2D.director_angle", lambda: Q.random_perturbation(3, 5, 1.0, 0.4, 2),
     "director_angle", (15,)),
    ("ScalarField2D.to_numpy", lambda: S.from_numpy(np.linspace(-1, 1, 15), 3, 5, 1.0),
     "to_numpy", (15,)),
    ("empty", lambda: Q.zeros(0, 7, 1.0), "to_numpy", (0, 2)),
]


@pytest.mark.parametrize("label, make, method, shape", ARRAY_RESULTS, ids=[c[0] for c in ARRAY_RESULTS])
def test_returned_arrays_are_fresh_owned_copies(label, make, method, shape):
    field = make()
    first = getattr(field, method)()
    second = getattr(field, method)()
    assert first.shape == shape and first.dtype == np.float64
    assert first.flags.c_contiguous and first.flags.writeable and first.flags.aligned
    assert first.base is not None and not isinstance(first.base, np.ndarray)
    assert type(first.base) not in [v for v in vars(kestrane).values() if isinstance(v, type)]
    assert not hasattr(kestrane, type(first.base).__name__)
    if first.size:
        assert not np.shares_memory(first, second)
    expected = first.copy()

    first[...] = 123.0
    np.testing.assert_array_equal(getattr(field, method)(), expected)

    kept = second
    del field, first
    gc.collect()
    scratch = [np.full(shape, -7.0) for _ in range(50)]  # reuse any freed memory
    np.testing.assert_array_equal(kept, expected)
    del scratch


def test_owner_keeps_buffer_alive_after_the_array_is_gone():
    view = Q.uniform(2, 2, 1.0, 0.5, -0.5).to_numpy()[1:, ::-1]
    gc.collect()
    np.testing.assert_array_equal(view, [[-0.5, 0.5]] * 3)


# ---------------------------------------------------------------------------------------
# Properties.

def test_read_only_properties_refuse_writes_and_deletes(params):
    q = Q.zeros(2, 3, 0.5)
    for obj, name in [(q, "nx"), (q, "ny"), (q, "dx"), (params, "dx"), (params, "k_r")]:
        before = getattr(obj, name)
        with pytest.raises(AttributeError):
            setattr(obj, name, before)
        with pytest.raises(AttributeError):
            delattr(obj, name)
        assert getattr(obj, name) == before


@pytest.mark.parametrize("name", ["nx", "dt", "zeta_field"])
def test_writable_properties_cannot_be_deleted(params, name):
    with pytest.raises(AttributeError) as info:
        delattr(params, name)
    assert str(info.value) == "property has no deleter"


@pytest.mark.parametrize("name, value, param", [
    ("nx", 3.0, "v"), ("ny", "3", "v"), ("dt", None, "v"), ("m_l", "0.1", "v"),
    ("zeta_field", [1.0] * 4096, "arr"), ("zeta_field", None, "arr"),
    ("zeta_field", np.ones(4096, dtype=np.float32), "arr"),
])
def test_setter_conversion_errors_name_the_setter_argument(params, name, value, param):
    before = repr(params), params.zeta_field
    with pytest.raises(TypeError) as info:
        setattr(params, name, value)
    assert str(info.value).startswith(f"argument '{param}': ")
    assert isinstance(info.value.__cause__, TypeError)
    assert (repr(params), params.zeta_field) == before


def test_setter_overflow_is_not_prefixed(params):
    for value in (-1, 2**64):
        with pytest.raises(OverflowError) as info:
            params.nx = value
        assert not str(info.value).startswith("argument")
    assert params.nx == 64


# ---------------------------------------------------------------------------------------
# Borrows: a conversion that runs user code while an argument is borrowed.

def test_exclusive_borrow_is_refused_while_an_argument_is_borrowed(params):
    params.nx = params.ny = 4
    q = Q.zeros(4, 4, 1.0)
    seen = {}

    class Meddler:
        def __index__(self):
            seen["dt"] = params.dt         # a second shared borrow is fine
            params.dt = 0.5                # the setter's exclusive borrow is not
            return 1

    with pytest.raises(RuntimeError) as info:
        RUN(q, params, Meddler(), 1)
    assert str(info.value) == "Already borrowed"
    assert seen["dt"] == 0.01 and params.dt == 0.01
    params.dt = 0.02                       # the borrow was released with the failed call
    assert params.dt == 0.02
    assert len(RUN(q, params, 1, 1)[1]) == 2


# ---------------------------------------------------------------------------------------
# Internal failures.

def internal_failure_triggers():
    """Calls that the description says end in an internal failure, among those registered."""
    triggers = []
    if hasattr(kestrane, "braid_word_from_frames"):
        triggers.append((lambda: kestrane.braid_word_from_frames([]),
                         "track requires at least one frame"))
        triggers.append((lambda: kestrane.braid_word_from_frames([[(0.0, 0.0, 1)], []]),
                         "frame has 0 defects, fewer than the 1 tracked worldlines"))
    if hasattr(kestrane, "stokes_solve"):
        def short_activity_map():
            p = P.default_test()
            p.nx, p.ny = 2, 2
            p.zeta_field = np.ones(4)
            return kestrane.stokes_solve(Q.zeros(4, 4, 1.0), p)
        triggers.append((short_activity_map, None))
    if hasattr(kestrane, "QField3D"):
        triggers.append((lambda: kestrane.QField3D.random_perturbation(2, 2, 2, 1.0, 0.0, 1),
                         "cannot sample empty range"))
    return triggers


def test_internal_failure_derives_from_base_exception_only():
    triggers = internal_failure_triggers()
    if not triggers:
        pytest.skip("no registered call can fail internally yet")
    classes = set()
    for trigger, message in triggers:
        caught_as_exception = False
        try:
            try:
                trigger()
            except Exception:
                caught_as_exception = True
        except BaseException as err:
            classes.add(type(err))
            if message is not None:
                assert str(err) == message
        else:
            pytest.fail("no exception was raised")
        assert not caught_as_exception
    assert len(classes) == 1           # one class, created once per process
    cls = classes.pop()
    assert cls.__module__ == "kestrane_runtime" and cls.__name__ == "InternalFailure"
    assert cls.__bases__ == (BaseException,)
    doc = cls.__doc__
    assert "internal" in doc.lower() and "BaseException" in doc and "SystemExit" in doc
    assert not hasattr(kestrane, "InternalFailure")
    # The interpreter and the library carry on normally afterwards.
    assert Q.uniform(2, 2, 1.0, 0.25, 0.0).mean_order_param() == 0.5


# ---------------------------------------------------------------------------------------
# Sizes that cannot be allocated fail cleanly.

HUGE_GRIDS = [
    lambda: Q.zeros(2**63, 2, 1.0),
    lambda: Q.zeros(2**40, 2**40, 1.0),
    lambda: Q.zeros(2**62, 1, 1.0),
    lambda: Q.zeros(2**44, 1, 1.0),  # beyond any address space, yet no overflow
    lambda: Q.uniform(2**32, 2**32, 1.0, 0.1, 0.1),
    lambda: Q.random_perturbation(2**63, 2, 1.0, 0.1, 0),
    lambda: S.zeros(2**63, 2, 1.0),
    lambda: S.zeros(2**40, 2**40, 1.0),
    lambda: S.uniform(2**64 - 1, 2**64 - 1, 1.0, 0.0),
]


@pytest.mark.parametrize("make", HUGE_GRIDS)
def test_unallocatable_grids_raise_memory_or_overflow_error(make):
    with pytest.raises((MemoryError, OverflowError)) as info:
        make()
    # A MemoryError says what could not be allocated.
    assert isinstance(info.value, OverflowError) or re.match(r"cannot allocate \S", str(info.value))


# Grids whose vertex count overflows 64 bits allocate nothing: the array's shape cannot
# match, and every message states the true product nx*ny.
def _with_activity(nx, ny, length):
    p = P.default_test()
    p.zeta_field = np.ones(length)
    p.nx, p.ny = nx, ny
    return p


OVERFLOWING_GRID_CASES = [
    (lambda: Q.from_numpy(np.zeros((16, 2)), 2**32, 2**32, 1.0),
     "expected shape (18446744073709551616, 2), got (16, 2)"),
    (lambda: Q.from_numpy(np.zeros((0, 2)), 2**63, 4, 1.0),
     "expected shape (36893488147419103232, 2), got (0, 2)"),
    (lambda: S.from_numpy(np.zeros(16), 2**32, 2**32, 1.0),
     "expected length 18446744073709551616, got 16"),
    (lambda: S.from_numpy(np.zeros(0), 2**64 - 1, 2**64 - 1, 1.0),
     "expected length 340282366920938463426481119284349108225, got 0"),
    (lambda: _with_activity(2**32, 2**32, 4096).validate(),
     "invalid parameter: zeta_field length 4096 must equal nx*ny = 18446744073709551616"),
    (lambda: _with_activity(2**40, 2**40, 4096).__setattr__("zeta_field", np.ones(4)),
     "zeta_field length 4 must equal nx*ny = 1208925819614629174706176"),
]


@pytest.mark.parametrize("call, message", OVERFLOWING_GRID_CASES)
def test_overflowing_grids_are_shape_errors_with_the_true_product(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == message


# ---------------------------------------------------------------------------------------
# Input arrays read in place: a later argument's conversion runs Python code that can
# resize, reshape or retype an array already converted. Each case runs in a child process,
# since the fault it guards against was a crash.

MUTATION_PRELUDE = """
import numpy as np, kestrane
n = 512
qxx = np.zeros(n * n); qxy = np.zeros(n * n); mask = np.ones(n * n, bool)
class Late:
    def __init__(self, value, act): self.value, self.act = value, act
    def __index__(self): self.act(); return self.value
    def __float__(self): self.act(); return float(self.value)
def shrink(): qxx.resize(1, refcheck=False); qxy.resize(1, refcheck=False)
def grow(): qxx.resize(n * n + 7, refcheck=False)
def reshape(): qxx.shape = (n, n)
def retype(): qxx.dtype = np.int64
try:
    print(repr(CALL))
except BaseException as e:
    print(type(e).__name__, e)
"""

MUTATION_CASES = [
    ("kestrane.braid_detect_defects_winding(qxx, qxy, Late(n, shrink), n, mask)",
     "InternalFailure qxx has 1 entries, fewer than nx * ny = 262144"),
    ("kestrane.braid_detect_defects_winding(qxx, qxy, n, Late(n, shrink), mask)",
     "InternalFailure qxx has 1 entries, fewer than nx * ny = 262144"),
    ("kestrane.braid_detect_defects(qxx, qxy, n, n, Late(0.5, shrink), mask)",
     "InternalFailure qxx has 1 entries, fewer than nx * ny = 262144"),
    ("kestrane.braid_detect_defects_winding(qxx, qxy, Late(n, grow), n, mask)", "[]"),
    ("kestrane.braid_detect_defects_winding(qxx, qxy, Late(n, reshape), n, mask)",
     "ValueError an input array changed its shape or type while the call's later arguments "
     "were converted"),
    ("kestrane.braid_detect_defects_winding(qxx, qxy, Late(n, retype), n, mask)",
     "ValueError an input array changed its shape or type while the call's later arguments "
     "were converted"),
]


@pytest.mark.parametrize("call, outcome", MUTATION_CASES)
def test_arrays_mutated_by_later_arguments_are_read_after_conversion(call, outcome):
    done = run_child(MUTATION_PRELUDE.replace("CALL", call))
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == outcome


def test_keyword_values_outlive_a_conversion_that_empties_their_dict():
    # The constructor's keywords arrive in a dict that a conversion can reach and clear; the
    # values bound from it must stay alive until converted (a sanitised build shows the fault).
    code = """
import gc, weakref, kestrane
class Codes(list):
    pass
class Strands:
    def __index__(self):
        for r in gc.get_referrers(ref()):
            if isinstance(r, dict) and r.get("codes") is ref():
                r.clear()
        return 3
codes = Codes([1, -2] * 500)
ref = weakref.ref(codes)
kw = {"n_strands": Strands(), "codes": codes}
del codes
print(len(kestrane.BraidWord(**kw)), ref() is None)
"""
    done = run_child(code)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["1000", "True"]


# ---------------------------------------------------------------------------------------
# NumPy is needed only by calls that are given or return an array.

NO_NUMPY_CASES = [
    ("kestrane.braid_detect_defects_winding([0.] * 4, [0.] * 4, 2, 2, [True] * 4)", "[]"),
    ("kestrane.braid_detect_defects([0.] * 4, [0.] * 4, 2, 2, 0.1, [True] * 4)", "[]"),
    ("kestrane.braid_word_from_frames([[(0., 0., 1), (1., 5., 1)], [(1.5, 0., 1), (1., 5., 1)]])",
     "(2, [1])"),
    ("kestrane.QField2D.uniform(2, 2, 1.0, 0.5, 0.0).mean_order_param()", "1.0"),
    ("kestrane.QField2D.zeros(2, 2, 1.0).to_numpy()", "ModuleNotFoundError"),
]


@pytest.mark.parametrize("call, outcome", NO_NUMPY_CASES)
def test_list_inputs_do_not_need_numpy(call, outcome):
    done = run_child("import sys\nsys.modules['numpy'] = None\nimport kestrane\n"
                     f"try:\n    print(repr({call}))\n"
                     "except BaseException as e:\n    print(type(e).__name__)\n")
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == outcome


def test_run_with_huge_parameter_grid_is_refused(params):
    # The parameter grid sets the defect density's area and the noise key, the field's the
    # stencil: a run on two grids is refused before anything is allocated for either.
    params.nx = params.ny = 2**40
    with pytest.raises(ValueError) as info:
        RUN(Q.zeros(4, 4, 1.0), params, 2, 1)
    assert str(info.value) == ("invalid parameter: q_init is on a 4 x 4 grid but params describe a "
                               "1099511627776 x 1099511627776 grid")
