"""ActiveNematicParams3D: construction, validation order, derived quantities, properties."""

import inspect
import math

import pytest

import kestrane

P = kestrane.ActiveNematicParams3D
NAN = float("nan")

REQUIRED = dict(nx=16, ny=16, nz=16, dx=1.0, dt=0.01, k_r=1.0, gamma_r=1.0, zeta_eff=2.0,
                eta=1.0, a_landau=-0.5, c_landau=4.5, b_landau=0.0, lambda_=0.95, k_l=0.5,
                gamma_l=1.0, xi_l=5.0, chi_ms=0.5, kappa_ch=1.0, a_ch=1.0, b_ch=1.0, m_l=0.1)
OPTIONAL = dict(chi_a=0.0, b0=1.0, omega_b=1.0, noise_amp=0.0)
READABLE = list(REQUIRED) + list(OPTIONAL)
WRITABLE = {"noise_amp", "zeta_eff", "dt", "nx", "ny", "nz"}

CHECKS = [
    ("nx", 1, "nx must be >= 2"),
    ("ny", 0, "ny must be >= 2"),
    ("nz", 1, "nz must be >= 2"),
    ("dx", 0.0, "dx must be positive"),
    ("dt", -1.0, "dt must be positive"),
    ("k_r", 0.0, "k_r must be positive"),
    ("gamma_r", -1.0, "gamma_r must be positive"),
    ("zeta_eff", -1e-9, "zeta_eff must be non-negative"),
    ("eta", 0.0, "eta must be positive"),
    ("c_landau", 0.0, "c_landau must be positive"),
    ("noise_amp", -1.0, "noise_amp must be non-negative"),
    ("chi_a", -1.0, "chi_a must be non-negative"),
    ("b0", -1.0, "b0 must be non-negative"),
    ("e0", -1.0, "e0 must be non-negative"),
    ("k_l", 0.0, "k_l must be positive"),
    ("gamma_l", 0.0, "gamma_l must be positive"),
    ("xi_l", 0.0, "xi_l must be positive"),
    ("chi_ms", -1.0, "chi_ms must be non-negative"),
    ("kappa_ch", 0.0, "kappa_ch must be positive"),
    ("a_ch", 0.0, "a_ch must be positive"),
    ("b_ch", 0.0, "b_ch must be positive"),
    ("m_l", 0.0, "m_l must be positive"),
]


def make(**changes):
    return P(**{**REQUIRED, **changes})


@pytest.mark.parametrize("first", range(len(CHECKS)), ids=[c[0] for c in CHECKS])
def test_constructor_reports_the_first_failed_check(first):
    broken = {name: value for name, value, _ in CHECKS[first:]}
    with pytest.raises(ValueError) as info:
        make(**broken)
    assert str(info.value) == "invalid parameter: " + CHECKS[first][2]


def test_default_set():
    p = P.default_test()
    assert repr(p) == "ActiveNematicParams3D(nx=16, ny=16, nz=16, zeta_eff=2.0000, a_eff=-1.5000, Pi=2.0000)"
    assert p.defect_length() == math.sqrt(0.5)
    assert p.ch_coherence_length() == 1.0 and p.phi_eq() == 1.0
    assert p.pi_number() == 2.0 and p.a_eff() == -1.5
    assert p.validate() is None
    made = make()
    for name in READABLE:
        assert getattr(made, name) == getattr(p, name), name
    assert make(nz=32, dx=0.5).nz == 32


def test_optional_none_and_nan():
    assert repr(make(epsilon_a=None, e0=None, omega_e=None)) == repr(make())
    p = make(epsilon_a=0.3, e0=2.0, omega_e=1.5)
    assert not hasattr(p, "epsilon_a")
    for name in ("chi_a", "b0", "omega_b", "noise_amp"):
        with pytest.raises(TypeError, match=f"^argument '{name}': "):
            make(**{name: None})
    assert math.isnan(make(dx=NAN).dx)  # NaN passes every check
    assert math.isinf(make(zeta_eff=0.0).defect_length())


def test_setters_store_without_validating():
    p = P.default_test()
    p.dt = -1.0
    assert p.dt == -1.0
    with pytest.raises(ValueError, match=r"^invalid parameter: dt must be positive$"):
        p.validate()
    p.nz, p.zeta_eff, p.noise_amp = 1, 3.0, 0.5
    assert (p.nz, p.zeta_eff, p.noise_amp) == (1, 3.0, 0.5)
    for name in READABLE:
        if name not in WRITABLE:
            with pytest.raises(AttributeError):
                setattr(p, name, 1.0)
    with pytest.raises(AttributeError, match="property has no deleter"):
        del p.dt
    with pytest.raises(TypeError):
        p.nx = 2.5


def test_signature_and_docstrings():
    sig = inspect.signature(P)
    assert list(sig.parameters) == list(REQUIRED) + list(OPTIONAL) + ["epsilon_a", "e0", "omega_e"]
    assert P.__doc__.startswith("All physical and numerical parameters for the 3D active nematic simulation.")
    assert "Defect length scale ld = sqrt(K_r / zeta_eff)." in P.defect_length.__doc__
    with pytest.raises(TypeError, match="missing 21 required positional arguments"):
        P()
