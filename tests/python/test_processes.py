"""The library inside the tools people run it in: forked worker pools, thread limits, a program
that exits (or is interrupted) while a run steps on another thread."""

import multiprocessing
import os
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import kestrane

# Big enough that a 3D step is shared among threads.
N3 = 40


def _dry_3d(tmp, n=N3, steps=2, seed=5):
    p = kestrane.ActiveNematicParams3D.default_test()
    p.nx = p.ny = p.nz = n
    q0 = kestrane.QField3D.random_perturbation(n, n, n, p.dx, 0.01, seed)
    q, _ = kestrane.run_dry_active_nematic_3d(q0, p, steps, 0, str(tmp), False)
    return q.q


def _confined_q(seed):
    curve = kestrane.PlaneCurve.epitrochoid(2.0, 0.85, 30.0)
    run = kestrane.ConfinedRun(kestrane.confined_mesh(curve, h_bulk=2.0, h_min=0.4), 10.0, 1.0, 8, seed=seed)
    run.step(2)
    return run.q


def _child_3d(seed):
    import tempfile
    with tempfile.TemporaryDirectory() as tmp:
        return float(np.abs(_dry_3d(tmp, n=24, seed=seed)).sum())


def _child_confined(seed):
    return float(np.abs(_confined_q(seed)).sum())


@pytest.mark.parametrize("parent_work, child_work", [(_dry_3d, _child_3d), (lambda tmp: _confined_q(1), _child_confined)],
                         ids=["3d-run", "confined-run"])
def test_a_fork_pool_after_threaded_work_finishes(tmp_path, parent_work, child_work):
    parent_work(tmp_path)  # the parent's threads are up
    with multiprocessing.get_context("fork").Pool(2) as pool:
        results = pool.map_async(child_work, [1, 2]).get(timeout=120)
    assert all(np.isfinite(results)) and results[0] != results[1]


def test_results_do_not_depend_on_the_thread_limit(tmp_path):
    threadpoolctl = pytest.importorskip("threadpoolctl")
    default = _dry_3d(tmp_path)
    # The library's thread count follows the OpenMP setting that threadpoolctl controls.
    assert any(lib["user_api"] == "openmp" for lib in threadpoolctl.threadpool_info())
    with threadpoolctl.threadpool_limits(1):
        one = _dry_3d(tmp_path)
    with threadpoolctl.threadpool_limits(3):
        three = _dry_3d(tmp_path)
    assert np.array_equal(default, one) and np.array_equal(default, three)


def _script(body):
    return textwrap.dedent("""
        import sys, threading, time
        import kestrane
        curve = kestrane.PlaneCurve.epitrochoid(2.0, 0.85, 30.0)
        mesh = kestrane.confined_mesh(curve, h_bulk=2.0, h_min=0.4)
        started = threading.Event()
        def stepping():
            run = kestrane.ConfinedRun(mesh, 10.0, 1.0, 8)
            started.set()
            run.step(10 ** 9)
        worker = threading.Thread(target=stepping, daemon=True)
        worker.start()
        started.wait()
        time.sleep(0.3)
    """) + textwrap.dedent(body)


def test_exit_while_a_run_steps_on_another_thread():
    done = subprocess.run([sys.executable, "-c", _script("sys.exit(3)")], capture_output=True, text=True, timeout=120)
    assert done.returncode == 3, done.stderr
    assert "terminate" not in done.stderr


def test_ctrl_c_in_join_while_a_run_steps_on_another_thread():
    # Python keeps SIGINT ignored when it starts with it ignored (a job started in the
    # background of a script, and every process under it); the child asks for Ctrl-C as an
    # interactive program has it.
    child = subprocess.Popen([sys.executable, "-c", _script(
        "import signal; signal.signal(signal.SIGINT, signal.default_int_handler)\n"
        "print('ready', flush=True); worker.join()")],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(0.2)
        child.send_signal(signal.SIGINT)
        _, err = child.communicate(timeout=60)
    finally:
        child.kill()
    # Python ends a program on an unhandled KeyboardInterrupt by SIGINT; no abort.
    assert child.returncode == -signal.SIGINT, err
    assert "KeyboardInterrupt" in err and "terminate" not in err


def test_ctrl_c_reaches_inside_a_build_with_endless_smoothing():
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    sender = subprocess.Popen(["sh", "-c", f"sleep 0.5; kill -INT {os.getpid()}"])
    start = time.monotonic()
    try:
        with pytest.raises(KeyboardInterrupt):
            kestrane.confined_mesh(kestrane.PlaneCurve.epitrochoid(2.0, 0.85, 30.0), h_bulk=1.0,
                                   smooth_passes=2 ** 62)
    finally:
        sender.wait()
        signal.signal(signal.SIGINT, previous)
    assert time.monotonic() - start < 10.0
