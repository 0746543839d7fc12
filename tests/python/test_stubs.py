"""Type checkers find the stubs: the examples check clean, and a planted error is reported."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

import kestrane

EXAMPLES = sorted((Path(__file__).resolve().parents[2] / "examples").glob("*.py"))

pytest.importorskip("mypy")


def _mypy(tmp_path, *paths):
    # A module under test from a build directory: its stubs beside it come first, ahead of any
    # stub package an installed copy left in site-packages. An installed module is found as
    # installed (mypy refuses site-packages on MYPYPATH).
    env = dict(os.environ)
    here = Path(kestrane.__file__).resolve().parent
    if here.name not in ("site-packages", "dist-packages"):
        env["MYPYPATH"] = str(here)
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--cache-dir", str(tmp_path / "cache"),
         "--no-error-summary", *map(str, paths)],
        capture_output=True, text=True, env=env,
    )


def test_examples_check_clean(tmp_path):
    assert EXAMPLES
    result = _mypy(tmp_path, *EXAMPLES)
    assert result.returncode == 0, result.stdout + result.stderr


def test_a_planted_error_is_reported(tmp_path):
    script = tmp_path / "planted.py"
    script.write_text(
        "import kestrane\n"
        "q = kestrane.QField2D.zeros(4, 4, 1.0)\n"
        "n: int = q.order_param()\n"
    )
    result = _mypy(tmp_path, script)
    assert result.returncode == 1
    assert "planted.py:3: error: Incompatible types in assignment" in result.stdout
    assert "import-not-found" not in result.stdout


def test_arrays_and_progress_callables_check_clean(tmp_path):
    script = tmp_path / "arrays.py"
    script.write_text(
        "import numpy as np\n"
        "import kestrane\n"
        "z = np.zeros(16)\n"
        "kestrane.braid_detect_defects_winding(z, z, 4, 4, np.ones(16, dtype=bool))\n"
        "kestrane.BraidWord(3, np.array([1, -2]))\n"
        "kestrane.VelocityField3D.uniform(2, 2, 2, 1.0, np.array([1.0, 0.0, 0.0]))\n"
        "p = kestrane.ActiveNematicParams.default_test()\n"
        "q = kestrane.QField2D.zeros(p.nx, p.ny, p.dx)\n"
        "def report(done: int, total: int) -> None: ...\n"
        "kestrane.run_dry_active_nematic(q, p, 1, 1, progress=report)\n"
        "kestrane.run_dry_active_nematic(q, p, 1, 1, progress=True)\n"
    )
    result = _mypy(tmp_path, script)
    assert result.returncode == 0, result.stdout + result.stderr
