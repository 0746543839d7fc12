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
    # The stubs beside the module under test come first, ahead of any stub package an
    # installed copy of the library left in site-packages.
    env = dict(os.environ, MYPYPATH=str(Path(kestrane.__file__).resolve().parent))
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
