"""ActiveNematicParams: construction, validation, derived quantities, properties."""

import inspect
import math

import numpy as np
import pytest

import kestrane

P = kestrane.ActiveNematicParams
NAN, INF = float("nan"), float("inf")

DEFAULTS = dict(nx=64, ny=64, dx=1.0, dt=0.01, k_r=1.0, gamma_r=1.0, zeta_eff=2.0, eta=1.0,
                a_landau=-0.5, c_landau=4.5, lambda_=0.7, k_l=0.5, gamma_l=1.0, xi_l=5.0,
                noise_amp=0.0, chi_ms=0.5, kappa_ch=1.0, a_ch=1.0, b_ch=1.0, m_l=0.1)
FIELDS = list(DEFAULTS) + ["zeta_field"]
WRITABLE = {"nx", "ny", "dt", "zeta_eff", "noise_amp", "chi_ms", "kappa_ch", "a_ch", "b_ch",
            "m_l", "zeta_field"}
FLOATS = [name for name in DEFAULTS if name not in ("nx", "ny")]

# The validation checks in order: field, a failing value, message.
CHECKS = [
    ("nx", 1, "nx must be >= 2"),
    ("ny", 0, "ny must be >= 2"),
    ("dx", 0.0, "dx must be positive"),
    ("dt", -1.0, "dt must be positive"),
    ("k_r", 0.0, "k_r must be positive"),
    ("gamma_r", -1e-300, "gamma_r must be positive"),
    ("zeta_eff", -1.0, "zeta_eff must be non-negative"),
    ("eta", 0.0, "eta must be positive"),
    ("c_landau", -INF, "c_landau must be positive"),
    ("xi_l", 0.0, "xi_l must be positive"),
    ("noise_amp", -1e-9, "noise_amp must be non-negative"),
    ("chi_ms", -0.5, "chi_ms must be non-negative"),
    ("kappa_ch", 0.0, "kappa_ch must be positive"),
    ("a_ch", -2.0, "a_ch must be positive"),
    ("b_ch", 0.0, "b_ch must be positive"),
    ("m_l", -0.1, "m_l must be positive"),
]


def make(**changes):
    return P(**{**DEFAULTS, **changes})


@pytest.mark.parametrize("first", range(len(CHECKS)), ids=[c[0] for c in CHECKS])
def test_constructor_reports_the_first_failed_check(first):
    # Break this check and every later one: only this one is reported.
    broken = {name: value for name, value, _ in CHECKS[first:]}
    with pytest.raises(ValueError) as info:
        make(**broken)
    assert str(info.value) == "invalid parameter: " + CHECKS[first][2]
    with pytest.raises(ValueError) as info:
        make(**{CHECKS[first][0]: CHECKS[first][1]})
    assert str(info.value) == "invalid parameter: " + CHECKS[first][2]


def test_documented_constructor_failures():
    with pytest.raises(ValueError, match=r"^invalid parameter: nx must be >= 2$"):
        P(1, 64, 1.0, 0.01, 1.0, 1.0, 2.0, 1.0, -0.5, 4.5, 0.7, 0.5, 1.0, 5.0)
    with pytest.raises(ValueError, match=r"^invalid parameter: dx must be positive$"):
        make(dx=0.0, dt=0.0)


@pytest.mark.parametrize("changes", [
    dict(nx=2, ny=2), dict(zeta_eff=0.0, noise_amp=0.0, chi_ms=0.0), dict(noise_amp=-0.0),
    dict(a_landau=-5.0, lambda_=-1.0, k_l=-1.0, gamma_l=0.0), dict(nx=2**64 - 1, ny=3),
    dict(dx=1e-300, dt=INF, m_l=INF),
])
def test_boundary_values_pass(changes):
    p = make(**changes)
    for name, value in changes.items():
        assert getattr(p, name) == value
    assert p.validate() is None


@pytest.mark.parametrize("name", FLOATS)
def test_nan_passes_every_check(name):
    p = make(**{name: NAN})
    assert math.isnan(getattr(p, name))
    assert p.validate() is None


def test_optional_parameters_take_their_defaults():
    p = P(*[DEFAULTS[name] for name in FIELDS[:14]])
    tail = {name: getattr(p, name) for name in FIELDS[14:20]}
    assert tail == dict(noise_amp=0.0, chi_ms=0.5, kappa_ch=1.0, a_ch=1.0, b_ch=1.0, m_l=0.1)
    assert p.zeta_field is None


def test_constructor_stores_every_argument_in_its_field():
    values = {name: (i + 2 if name in ("nx", "ny") else 0.5 + i / 8) for i, name in enumerate(DEFAULTS)}
    p = P(**values)
    assert {name: getattr(p, name) for name in DEFAULTS} == values
    assert type(p.nx) is int and type(p.dt) is float


# ---------------------------------------------------------------------------------------
# default_test and derived quantities.

def test_default_test_values(params):
    assert {name: getattr(params, name) for name in DEFAULTS} == DEFAULTS
    assert params.zeta_field is None
    assert params.validate() is None
    assert params.a_eff() == -1.5
    assert params.defect_length() == math.sqrt(0.5)
    assert params.pi_number() == 2.0
    assert params.ch_coherence_length() == 1.0 and params.phi_eq() == 1.0


@pytest.mark.parametrize("changes, expected", [
    (dict(k_r=2.0, zeta_eff=8.0), dict(defect_length=0.5, a_eff=-4.5)),
    (dict(k_r=3.0, gamma_l=2.0, eta=0.5, k_l=0.25), dict(pi_number=12.0)),
    (dict(kappa_ch=9.0, a_ch=4.0, b_ch=16.0), dict(ch_coherence_length=1.5, phi_eq=0.5)),
    (dict(a_landau=1.0, zeta_eff=0.5), dict(a_eff=0.75)),
    (dict(zeta_eff=0.0), dict(defect_length=INF, a_eff=-0.5)),
    (dict(k_l=0.0), dict(pi_number=INF)),
    (dict(k_l=-0.0), dict(pi_number=-INF)),
    (dict(zeta_eff=NAN), dict(a_eff=NAN, defect_length=NAN)),
])
def test_derived_quantities_closed_forms(changes, expected):
    p = make(**changes)
    for method, value in expected.items():
        got = getattr(p, method)()
        assert (math.isnan(got) and math.isnan(value)) or got == pytest.approx(value, rel=1e-15)


def test_unguarded_denominators_after_setters(params):
    params.a_ch = 0.0
    assert params.ch_coherence_length() == INF and params.phi_eq() == 0.0
    params.b_ch = 0.0
    assert math.isnan(params.phi_eq())
    params.a_ch = 1.0
    assert params.phi_eq() == INF


def nan_activity():
    p = P.default_test()
    p.zeta_eff = NAN
    return p


@pytest.mark.parametrize("make_params, text", [
    (P.default_test, "ActiveNematicParams(nx=64, ny=64, zeta_eff=2.0000, a_eff=-1.5000, Pi=2.0000)"),
    (lambda: make(nx=3, ny=2**64 - 1, zeta_eff=0.123456, k_l=0.0),
     f"ActiveNematicParams(nx=3, ny={2**64 - 1}, zeta_eff=0.1235, a_eff=-0.5617, Pi=inf)"),
    (lambda: make(zeta_eff=1e5, k_r=1.0, gamma_l=4.0, eta=1.0, k_l=0.5),
     "ActiveNematicParams(nx=64, ny=64, zeta_eff=100000.0000, a_eff=-50000.5000, Pi=0.5000)"),
    (nan_activity, "ActiveNematicParams(nx=64, ny=64, zeta_eff=NaN, a_eff=NaN, Pi=2.0000)"),
])
def test_repr(make_params, text):
    assert repr(make_params()) == text


def test_docstrings():
    doc = P.__doc__
    assert "All physical and numerical parameters for the active nematic simulation." in doc
    assert P.__text_signature__ == (
        "(nx, ny, dx, dt, k_r, gamma_r, zeta_eff, eta, a_landau, c_landau, lambda_, k_l, gamma_l, "
        "xi_l, noise_amp=0.0, chi_ms=0.5, kappa_ch=1.0, a_ch=1.0, b_ch=1.0, m_l=0.1)")
    zdoc = inspect.getattr_static(P, "zeta_field").__doc__
    for piece in ["Per-vertex spatial activity field ζ(x) (length nx*ny, row-major i*ny+j),",
                  "or None when the scalar zeta_eff is used uniformly.",
                  "Set the spatial activity field ζ(x). Length must equal nx*ny; an empty",
                  "array clears it (revert to the scalar zeta_eff in the active stress)."]:
        assert piece in zdoc


# ---------------------------------------------------------------------------------------
# Properties.

def test_property_set_is_exactly_the_fields():
    props = {n for n, d in vars(P).items() if inspect.isgetsetdescriptor(d) and not n.startswith("__")}
    assert props == set(FIELDS)


@pytest.mark.parametrize("name", [name for name in FIELDS if name not in WRITABLE])
def test_read_only_fields(params, name):
    before = getattr(params, name)
    with pytest.raises(AttributeError):
        setattr(params, name, before)
    with pytest.raises(AttributeError):
        delattr(params, name)
    assert getattr(params, name) == before


@pytest.mark.parametrize("name, value", [
    ("nx", 1), ("ny", 0), ("nx", 2**64 - 1), ("dt", -1.0), ("zeta_eff", -3.0), ("noise_amp", NAN),
    ("chi_ms", -1.0), ("kappa_ch", 0.0), ("a_ch", -INF), ("b_ch", 0.0), ("m_l", 7),
])
def test_setters_store_without_validating(params, name, value):
    setattr(params, name, value)
    got = getattr(params, name)
    assert (math.isnan(got) and math.isnan(value)) or got == value
    assert type(got) is (int if name in ("nx", "ny") else float)
    others = {n: getattr(params, n) for n in DEFAULTS if n != name}
    assert others == {n: v for n, v in DEFAULTS.items() if n != name}
    assert params.zeta_field is None


def test_validate_reports_what_the_setters_broke(params):
    params.dt = -1.0
    assert params.dt == -1.0
    with pytest.raises(ValueError) as info:
        params.validate()
    assert str(info.value) == "invalid parameter: dt must be positive"
    params.nx = 1
    with pytest.raises(ValueError, match=r"^invalid parameter: nx must be >= 2$"):
        params.validate()


@pytest.mark.parametrize("name, value", [("nx", 2.0), ("ny", "2"), ("dt", "0.1"), ("chi_ms", None),
                                         ("m_l", [0.1]), ("zeta_eff", 1j)])
def test_setter_conversion_errors(params, name, value):
    with pytest.raises(TypeError) as info:
        setattr(params, name, value)
    assert str(info.value).startswith("argument 'v': ")
    assert getattr(params, name) == DEFAULTS[name]


# ---------------------------------------------------------------------------------------
# The activity map.

def test_activity_map_set_read_and_clear(params):
    values = np.linspace(0.0, 1.0, 4096)
    params.zeta_field = values
    got = params.zeta_field
    assert type(got) is list and len(got) == 4096 and got == values.tolist()
    assert all(type(v) is float for v in got[:3])
    values[:] = 5.0                      # the set keeps its own copy
    got[0] = 99.0                        # and hands out copies
    assert params.zeta_field == np.linspace(0.0, 1.0, 4096).tolist()
    params.zeta_field = np.zeros(0)
    assert params.zeta_field is None


def test_activity_map_of_ones(params):
    params.zeta_field = np.ones(params.nx * params.ny)
    assert params.zeta_field == [1.0] * 4096
    assert params.validate() is None


def test_reversed_view_is_not_contiguous(params):
    with pytest.raises(ValueError, match=r"^zeta_field must be contiguous$"):
        params.zeta_field = np.ones(4096)[::-1]
    assert params.zeta_field is None


def test_read_only_array_is_accepted(params):
    arr = np.full(4096, 0.5)
    arr.flags.writeable = False
    params.zeta_field = arr
    assert params.zeta_field == [0.5] * 4096


ZETA_REFUSALS = [
    (np.ones(8192)[::2], "zeta_field must be contiguous"),
    (np.ones(20)[::2], "zeta_field must be contiguous"),            # contiguity is checked first
    (np.ones(10), "zeta_field length 10 must equal nx*ny = 4096"),
    (np.ones(4097), "zeta_field length 4097 must equal nx*ny = 4096"),
]


@pytest.mark.parametrize("present", [False, True])
@pytest.mark.parametrize("arr, message", ZETA_REFUSALS)
def test_activity_map_refusals_change_nothing(params, present, arr, message):
    if present:
        params.zeta_field = np.full(4096, 2.0)
    before = params.zeta_field
    with pytest.raises(ValueError) as info:
        params.zeta_field = arr
    assert str(info.value) == message
    assert params.zeta_field == before


@pytest.mark.parametrize("arr", [[1.0] * 4096, np.ones((64, 64)), np.ones(4096, dtype=np.float32),
                                 np.ones(4096, dtype=np.int64), None, 1.0])
def test_activity_map_needs_a_1d_float64_array(params, arr):
    with pytest.raises(TypeError) as info:
        params.zeta_field = arr
    assert str(info.value).startswith("argument 'arr': ")
    assert params.zeta_field is None


def test_activity_map_is_validated_with_the_whole_set(params):
    params.dt = -1.0
    with pytest.raises(ValueError) as info:
        params.zeta_field = np.ones(4096)
    assert str(info.value) == 'invalid params after set_zeta_field: InvalidParams("dt must be positive")'
    assert params.zeta_field == [1.0] * 4096            # stays in place
    params.zeta_field = np.zeros(0)                     # clearing never validates
    assert params.zeta_field is None


def test_empty_array_clears_even_when_strided(params):
    params.zeta_field = np.ones(4096)
    params.zeta_field = np.ones(10)[10::2]
    assert params.zeta_field is None


def test_changing_the_grid_leaves_the_map_for_validation_to_catch(params):
    params.zeta_field = np.ones(4096)
    params.nx = 32
    assert len(params.zeta_field) == 4096
    with pytest.raises(ValueError) as info:
        params.validate()
    assert str(info.value) == "invalid parameter: zeta_field length 4096 must equal nx*ny = 2048"
    # The setter checks the length against the new grid.
    with pytest.raises(ValueError, match=r"^zeta_field length 4096 must equal nx\*ny = 2048$"):
        params.zeta_field = np.ones(4096)
    params.zeta_field = np.ones(2048)
    assert params.validate() is None


def test_activity_map_check_comes_after_the_others(params):
    params.zeta_field = np.ones(4096)
    params.nx = 32
    params.m_l = 0.0
    with pytest.raises(ValueError, match=r"^invalid parameter: m_l must be positive$"):
        params.validate()
