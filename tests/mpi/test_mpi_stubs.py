"""kestrane_mpi's functions take kestrane's arguments plus `comm` and `gather`, and its stub
file says so."""

import ast
import inspect
from pathlib import Path

import pytest

import kestrane
from conftest import kestrane_mpi

STUB = Path(__file__).resolve().parents[2] / "kestrane_mpi.pyi"


def stub_parameters():
    tree = ast.parse(STUB.read_text())
    out = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            args = node.args.args
            defaults = [None] * (len(args) - len(node.args.defaults)) + [
                ast.literal_eval(d) for d in node.args.defaults]
            out[node.name] = [(a.arg, d) for a, d in zip(args, defaults)]
    return out


@pytest.mark.parametrize("name", ["run_dry_active_nematic_3d", "run_bech_3d"])
def test_arguments_are_kestranes_plus_comm_and_gather_as_the_stub_says(name):
    def parameters(function):
        return [(p.name, None if p.default is inspect.Parameter.empty else p.default)
                for p in inspect.signature(function).parameters.values()]

    single = parameters(getattr(kestrane, name))
    at = [n for n, _ in single].index("start_step")
    # `seed` came after `gather`, which keeps its place for callers passing it by position.
    seed = single.index(("seed", None))
    assert parameters(getattr(kestrane_mpi, name)) == single[:at] + [("comm", None)] + single[at:seed] + [
        ("gather", True)] + single[seed:]
    assert stub_parameters()[name] == parameters(getattr(kestrane_mpi, name))
