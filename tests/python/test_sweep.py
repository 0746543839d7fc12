"""The activity sweep example gives on a Dask cluster exactly what it gives in-process."""

import sys
from pathlib import Path

import pytest

pytest.importorskip("dask.distributed")

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "examples"))
import sweep_activity as sweep  # noqa: E402


def test_four_tasks_on_two_workers_match_the_same_runs_in_process():
    tasks = [sweep.Task(zeta, seed, 8, 30, 10) for zeta in (1.0, 4.0) for seed in (1, 2)]
    expected = [sweep.run_one(task) for task in tasks]
    with sweep.make_client(None, 2) as client:
        got = sweep.sweep(client, tasks)
    assert got == expected
    assert [len(r) for r in got] == [4] * 4
