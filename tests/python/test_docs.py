"""What a user reads: the version, the parameters' symbols and units, the confined run's
constants and diagnostics."""

import importlib.metadata
import inspect
import pathlib
import re

import pytest

import kestrane
from kestrane import ConfinedRun
from test_confined_run import _collect_runs_here, mesh  # noqa: F401 (fixtures)

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_version_is_the_package_metadata():
    try:
        expected = importlib.metadata.version("kestrane")
    except importlib.metadata.PackageNotFoundError:  # a build used from its directory
        expected = re.search(r'^version = "([^"]+)"', (ROOT / "pyproject.toml").read_text(),
                             re.M).group(1)
    assert kestrane.__version__ == expected
    assert "__version__" not in [n for n in dir(kestrane) if not n.startswith("_")]


@pytest.mark.parametrize("cls", [kestrane.ActiveNematicParams, kestrane.ActiveNematicParams3D])
def test_every_parameter_names_its_units(cls):
    assert "Units:" in cls.__doc__
    members = [name for name, value in vars(cls).items()
               if inspect.isdatadescriptor(value) and not name.startswith("_")]
    assert len(members) >= 20
    for name in members:
        if name == "zeta_field":  # an array, documented by its own text
            continue
        doc = inspect.getattr_static(cls, name).__doc__
        assert doc and re.search(r"\[[^\]]+\]\.?$", doc.strip()), name
    for method in ("defect_length", "pi_number", "a_eff", "ch_coherence_length", "phi_eq",
                   "validate"):
        assert getattr(cls, method).__doc__.split("\n\n")[-1].strip(), method


def test_confined_run_documents_its_constants_and_diagnostics(mesh):
    run = ConfinedRun(mesh, 10.0, 1.0, 8)
    for key in run.stats():
        assert f"`{key}`" in ConfinedRun.stats.__doc__, key
    for key in run.params():
        assert f"`{key}`" in ConfinedRun.params.__doc__, key
    for text in ("K = 16384", "K / xi^2", "K / l_a^2", "`resolution`"):
        assert text in ConfinedRun.__doc__
    # The documented relations hold.
    p = run.params()
    assert p["k_frank"] == 16384.0 and p["zeta"] == 16384.0 / 10.0 ** 2
    assert p["c_landau"] == -p["a_landau"] == 16384.0 / 1.0 ** 2


def test_every_public_name_has_its_place_in_the_reference():
    pages = "\n".join(p.read_text() for p in (ROOT / "docs" / "api").glob("*.rst"))
    documented = set(re.findall(r"^\.\. auto(?:class|function):: (?:kestrane\.)?(\w+)", pages, re.M))
    public = {n for n in dir(kestrane) if not n.startswith("_")}
    assert public - documented == set()
    assert documented - public == set()
    # Documentation tools list a class under the module that holds it.
    for name in public:
        obj = getattr(kestrane, name)
        assert obj.__module__ == "kestrane", name
