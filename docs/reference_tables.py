"""Reference pieces written from the module itself when the site is built: the parameter
tables (symbol, meaning, unit and default of every attribute, from the attribute docstrings,
so the tables cannot drift from ``help()``) and the page of the optional MPI module."""

import inspect
import re
from pathlib import Path

import kestrane

# How each attribute's symbol is typeset; the docstrings write it in plain text.
SYMBOLS = {
    "nx": r"N_x", "ny": r"N_y", "nz": r"N_z", "dx": r"\Delta x", "dt": r"\Delta t",
    "k_r": r"K_r", "gamma_r": r"\Gamma_r", "zeta_eff": r"\zeta_\mathrm{eff}", "eta": r"\eta",
    "a_landau": r"A", "c_landau": r"C", "b_landau": r"B", "lambda_": r"\lambda",
    "k_l": r"K_l", "gamma_l": r"\Gamma_l", "xi_l": r"\xi_l", "noise_amp": r"\epsilon",
    "chi_ms": r"\chi", "kappa_ch": r"\kappa", "a_ch": r"a", "b_ch": r"b", "m_l": r"M",
    "chi_a": r"\chi_a", "b0": r"B_0", "omega_b": r"\omega_B",
    "zeta_field": r"\zeta(\mathbf{x})",
}

# The units of the docstrings' brackets, typeset.
UNITS = {
    "count": "count", "L": "L", "T": "T", "E": "E", "E L^2": "E L²", "1/(E T)": "1/(E T)",
    "E T": "E T", "dimensionless": "1", "1/sqrt(T)": "T^-1/2", "L^2/(E T)": "L²/(E T)",
    "1/T": "1/T", "E per squared field unit": "E / (field unit)²", "field unit": "field unit",
}


def _attributes(cls):
    return [(name, value) for name, value in vars(cls).items()
            if inspect.isdatadescriptor(value) and not name.startswith("_")]


def _split(doc):
    """(meaning, unit) of an attribute docstring 'Text ... [unit].'"""
    text = " ".join(doc.split())
    m = re.search(r"\s*\[([^\]]+)\]\.?$", text)
    if not m:
        return text, ""
    unit = m.group(1)
    return text[:m.start()].rstrip(".") + ".", UNITS.get(unit, unit)


def _default(cls, name):
    value = getattr(cls.default_test(), name)
    if value is None:
        return "none"
    return f"{value:g}" if isinstance(value, float) else str(value)


def _constructor_defaults(cls):
    return {name: repr(p.default) for name, p in inspect.signature(cls).parameters.items()
            if p.default is not inspect.Parameter.empty}


def param_table(cls):
    optional = _constructor_defaults(cls)
    lines = [
        f".. list-table:: :class:`~kestrane.{cls.__name__}`: symbol, meaning, unit, value in "
        "``default_test()`` (and the constructor's default where it has another)",
        "   :header-rows: 1",
        "   :widths: 14 10 52 10 14",
        "",
        "   * - attribute", "     - symbol", "     - meaning", "     - unit", "     - default",
    ]
    for name, descriptor in _attributes(cls):
        doc = inspect.getattr_static(cls, name).__doc__ or ""
        if name == "zeta_field":
            meaning, unit = ("Per-vertex activity map, used in place of zeta_eff in the active "
                             "stress; ``None`` uses the scalar everywhere.", "E")
        else:
            meaning, unit = _split(doc)
        default = _default(cls, name)
        if name in optional and float(optional[name]) != float(getattr(cls.default_test(), name)):
            default += f" (constructor: {optional[name]})"
        meaning = meaning.replace("*", r"\*").replace("|", r"\|")
        lines += [f"   * - ``{name}``", f"     - :math:`{SYMBOLS.get(name, name)}`",
                  f"     - {meaning}", f"     - {unit}", f"     - {default}"]
    return "\n".join(lines) + "\n"


def mpi_page():
    try:
        import kestrane_mpi  # noqa: F401
    except ImportError:
        # A build without MPI: the signatures from the stubs, so the page and its links stand.
        stub = (Path(__file__).resolve().parents[1] / "kestrane_mpi.pyi").read_text()
        out = [".. note::", "",
               "   This site was built without ``kestrane_mpi``; the signatures below are those "
               "of its type stubs. A build with MPI shows the full docstrings here.", ""]
        for name in ("run_dry_active_nematic_3d", "run_bech_3d"):
            block = re.search(rf"def {name}\((.*?)\) ->", stub, re.S).group(1)
            params = ", ".join(p.split(":")[0].strip() + (("=" + p.split("=")[1].strip())
                               if "=" in p else "")
                               for p in block.split(",\n") if p.strip())
            out += [f".. py:function:: {name}({params})", "",
                    f"   Runs :func:`kestrane.{name}` on the ranks of ``comm``.", ""]
        return "\n".join(out)
    return "\n".join([".. autofunction:: kestrane_mpi.run_dry_active_nematic_3d",
                      ".. autofunction:: kestrane_mpi.run_bech_3d", ""])


def write_all(out_dir):
    out_dir = Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    (out_dir / "params_2d.inc").write_text(param_table(kestrane.ActiveNematicParams))
    (out_dir / "params_3d.inc").write_text(param_table(kestrane.ActiveNematicParams3D))
    (out_dir / "api_mpi.inc").write_text(mpi_page())
