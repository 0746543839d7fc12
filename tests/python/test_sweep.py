"""The activity sweep example: on a Dask cluster it gives exactly what it gives in-process, and
a task that fails inside the library comes back as an error, on Dask and on a process pool."""

import multiprocessing
import sys
from pathlib import Path

import pytest

import kestrane

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "examples"))
import sweep_activity as sweep  # noqa: E402

# A call that fails one of the library's internal checks (the tracker's frame count).
FAILS_INSIDE = (kestrane.braid_word_from_frames, [])
FAILURE = "^kestrane internal failure: track requires at least one frame$"


@pytest.fixture(scope="module")
def client():
    pytest.importorskip("dask.distributed")
    with sweep.make_client(None, 2) as c:
        yield c


def test_four_tasks_on_two_workers_match_the_same_runs_in_process(client):
    tasks = [sweep.Task(zeta, seed, 8, 30, 10) for zeta in (1.0, 4.0) for seed in (1, 2)]
    expected = [sweep.run_one(task) for task in tasks]
    got = sweep.sweep(client, tasks)
    assert got == expected
    assert [len(r) for r in got] == [4] * 4


def test_a_task_failing_inside_the_library_comes_back_from_dask_as_an_error(client):
    fn, arg = FAILS_INSIDE
    future = client.submit(sweep.TaskBoundary(fn), arg, pure=False)
    with pytest.raises(RuntimeError, match=FAILURE):
        future.result(timeout=60)  # without the boundary the task never completes
    # The cluster carries on, and the sweep helper reports a failing task the same way.
    with pytest.raises(RuntimeError, match=FAILURE):
        sweep.sweep(client, [[[(0.0, 0.0, 1)]], arg], run=fn)
    assert sweep.sweep(client, [[[(0.0, 0.0, 1)]]], run=fn) == [fn([[(0.0, 0.0, 1)]])]


def test_a_task_failing_inside_the_library_comes_back_from_a_process_pool_as_an_error():
    fn, arg = FAILS_INSIDE
    with multiprocessing.get_context("spawn").Pool(1) as pool:
        pending = pool.apply_async(sweep.TaskBoundary(fn), (arg,))
        with pytest.raises(RuntimeError, match=FAILURE):
            pending.get(timeout=60)  # without the boundary the worker dies and this waits
        assert pool.apply_async(sweep.TaskBoundary(len), ([1, 2],)).get(timeout=60) == 2


def test_the_boundary_passes_everything_else_through():
    boundary = sweep.TaskBoundary(sweep.steady_density)
    assert boundary.__name__ == "steady_density"
    with pytest.raises(ZeroDivisionError):
        sweep.TaskBoundary(lambda: 1 / 0)()
    with pytest.raises(KeyboardInterrupt):
        sweep.TaskBoundary(lambda: (_ for _ in ()).throw(KeyboardInterrupt))()
