"""The README's Python blocks run as pasted: each one on its own, in a fresh interpreter and an
empty folder. A block preceded by `<!-- requires: mod, ... -->` is skipped when one of those
modules is missing; one preceded by `<!-- not run ... -->` (a cluster job) is never run."""

import importlib.util
import os
import pathlib
import re
import subprocess
import sys

import pytest

import kestrane

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
BLOCK = re.compile(r"(?:<!--\s*(?P<note>[^>]*?)\s*-->\n)?```python\n(?P<code>.*?)\n```", re.S)


def python_blocks():
    text = README.read_text()
    out = []
    for m in BLOCK.finditer(text):
        line = text.count("\n", 0, m.start("code")) + 1
        out.append(pytest.param(m["note"] or "", m["code"], id=f"line{line}"))
    return out


def test_every_python_block_is_fenced():
    # An indented block would escape the extraction below; every block says its language.
    text = README.read_text()
    fences = re.findall(r"^```(\w*)$", text, re.M)
    assert fences.count("") == len(fences) // 2, "a fence without a language"
    assert not re.search(r"\n\n    (import|from|kestrane\.|q =|p =)", text)


@pytest.mark.parametrize("note, code", python_blocks())
def test_readme_block_runs(note, code, tmp_path):
    if note.startswith("not run"):
        pytest.skip(note)
    if note.startswith("requires:"):
        for module in note.split(":", 1)[1].split(","):
            if importlib.util.find_spec(module.strip()) is None:
                pytest.skip(f"{module.strip()} is not installed")
    else:
        assert not note, f"unknown marker {note!r}"
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(kestrane.__file__), env.get("PYTHONPATH", "")])
    env["OMP_NUM_THREADS"] = "1"
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-3000:]
