"""The `progress` keyword of every run: reports, the last report, an exception from the
callable stopping the run between steps, the tqdm bar and its extra, bad values."""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import kestrane
from kestrane import ConfinedRun
from test_confined_run import _collect_runs_here, mesh  # noqa: F401 (fixtures)

P2, Q2, S2 = kestrane.ActiveNematicParams, kestrane.QField2D, kestrane.ScalarField2D
P3, Q3, S3 = kestrane.ActiveNematicParams3D, kestrane.QField3D, kestrane.ScalarField3D


def small3d():
    p = P3.default_test()
    p.nx = p.ny = p.nz = 4
    return p


# Each kind of run as (inputs, call): call(n, progress) runs n steps on the inputs; inputs()
# gives what the run must leave untouched.
def grid_runs(out_dir):
    p2 = P2.default_test()
    q2 = Q2.random_perturbation(p2.nx, p2.ny, p2.dx, 0.01, 3)
    phi2 = S2.uniform(p2.nx, p2.ny, p2.dx, 0.1)
    p3 = small3d()
    q3 = Q3.random_perturbation(4, 4, 4, 1.0, 0.1, 3)
    phi3 = S3.uniform(4, 4, 4, 1.0, 0.1)
    d = str(out_dir)
    return {
        "run_dry_active_nematic": (q2, lambda n, f: kestrane.run_dry_active_nematic(
            q2, p2, n, 0, progress=f)),
        "run_active_nematic_hydro": (q2, lambda n, f: kestrane.run_active_nematic_hydro(
            q2, p2, n, 0, progress=f)),
        "run_bech": (q2, lambda n, f: kestrane.run_bech(q2, phi2, p2, n, 0, progress=f)),
        "run_dry_active_nematic_3d": (q3, lambda n, f: kestrane.run_dry_active_nematic_3d(
            q3, p3, n, 7, d, False, progress=f)),
        "run_bech_3d": (q3, lambda n, f: kestrane.run_bech_3d(
            q3, phi3, p3, n, 7, d, False, progress=f)),
    }


RUNS = list(grid_runs("."))


def values(q):
    return q.q if isinstance(q, Q3) else q.to_numpy()


class Recorder:
    def __init__(self, stop_after=None):
        self.calls, self.stop_after = [], stop_after

    def __call__(self, done, total):
        self.calls.append((done, total))
        if self.stop_after is not None and len(self.calls) >= self.stop_after:
            raise LookupError("stop here")


def assert_reports(calls, total):
    assert all(t == total for _, t in calls)
    done = [d for d, _ in calls]
    assert done == sorted(done) and all(0 <= d <= total for d in done)


@pytest.mark.parametrize("name", RUNS)
def test_the_last_report_is_the_whole_run(tmp_path, name):
    _, call = grid_runs(tmp_path)[name]
    f = Recorder()
    call(3, f)
    assert f.calls[-1] == (3, 3)
    assert_reports(f.calls, 3)


@pytest.mark.parametrize("name", RUNS)
def test_an_exception_from_progress_stops_the_run(tmp_path, name):
    q, call = grid_runs(tmp_path)[name]
    before = values(q)
    f = Recorder(stop_after=1)
    with pytest.raises(LookupError, match="stop here"):
        call(10**12, f)
    # Stopped between steps after some had run, with the input as it was.
    [(done, total)] = f.calls
    assert 0 < done < total == 10**12
    assert np.array_equal(values(q), before)
    if name.endswith("_3d"):  # the snapshots written stay, with their records
        names = set(os.listdir(tmp_path))
        assert "stats.json" in names and f"q_{7 * (done // 7) - 1:06}.npy" in names


def test_confined_run_reports_steps_and_relaxation(mesh):
    run = ConfinedRun(mesh, 10.0, 1.0, 8)
    f = Recorder()
    run.step(3, progress=f)
    assert f.calls[-1] == (3, 3) and run.n_steps == 3
    f = Recorder()
    taken, _ = run.relax(50, tol=1e9, progress=f)  # settles at once
    assert (taken, f.calls) == (1, [(1, 50)])


def test_an_exception_from_progress_stops_a_confined_run(mesh):
    run = ConfinedRun(mesh, 10.0, 1.0, 8)
    f = Recorder(stop_after=1)
    with pytest.raises(LookupError, match="stop here"):
        run.step(10**12, progress=f)
    [(done, _)] = f.calls
    assert run.n_steps == done > 0  # whole steps only, and the run goes on from there
    run.step(1)
    assert run.n_steps == done + 1
    with pytest.raises(LookupError):
        run.relax(10**12, tol=0.0, progress=Recorder(stop_after=1))


def test_progress_true_draws_a_bar(capsys):
    pytest.importorskip("tqdm")
    p = P2.default_test()
    kestrane.run_dry_active_nematic(Q2.zeros(p.nx, p.ny, p.dx), p, 5, 0, progress=True)
    assert "5/5" in capsys.readouterr().err


def test_progress_true_without_tqdm_names_the_extra(tmp_path, monkeypatch):
    monkeypatch.setitem(sys.modules, "tqdm", None)  # makes `import tqdm` fail
    with pytest.raises(ImportError, match=r"pip install 'kestrane\[progress\]'") as info:
        kestrane.run_dry_active_nematic_3d(Q3.zeros(4, 4, 4, 1.0), small3d(), 3, 1,
                                           str(tmp_path), False, progress=True)
    assert isinstance(info.value.__cause__, ImportError)
    assert os.listdir(tmp_path) == []  # refused before any step


def test_progress_off_and_bad_values():
    p = P2.default_test()
    q0 = Q2.random_perturbation(p.nx, p.ny, p.dx, 0.01, 3)
    plain, _ = kestrane.run_dry_active_nematic(q0, p, 2, 0)
    for off in (None, False):
        q, _ = kestrane.run_dry_active_nematic(q0, p, 2, 0, progress=off)
        assert np.array_equal(q.to_numpy(), plain.to_numpy())
    with pytest.raises(TypeError, match=r"^argument 'progress': expected None, True or a "
                                        r"callable progress\(done, total\), got 'int'$"):
        kestrane.run_dry_active_nematic(q0, p, 2, 0, progress=1)


# A daemon thread inside a run with reports when the program exits: the interpreter ends that
# thread as it next asks for the lock, which a bar or a callable does between steps.
EXIT_RUNS = {
    "confined relax": """
        curve = kestrane.PlaneCurve.epitrochoid(2.0, 0.85, 30.0)
        mesh = kestrane.confined_mesh(curve, h_bulk=2.0, h_min=0.4)
        go = lambda: kestrane.ConfinedRun(mesh, 10.0, 1.0, 8).relax(10 ** 8, tol=0.0,
                                                                    progress=PROGRESS)
    """,
    "2D run": """
        p = kestrane.ActiveNematicParams.default_test()
        q = kestrane.QField2D.random_perturbation(p.nx, p.ny, p.dx, 0.01, 3)
        go = lambda: kestrane.run_dry_active_nematic(q, p, 10 ** 8, 0, progress=PROGRESS)
    """,
    "3D run": """
        p = kestrane.ActiveNematicParams3D.default_test()
        p.nx = p.ny = p.nz = 8
        q = kestrane.QField3D.random_perturbation(8, 8, 8, p.dx, 0.01, 1)
        go = lambda: kestrane.run_dry_active_nematic_3d(q, p, 10 ** 8, 0, tempfile.mkdtemp(),
                                                        False, progress=PROGRESS)
    """,
}


@pytest.mark.parametrize("progress", ["True", "lambda done, total: None"])
@pytest.mark.parametrize("which", EXIT_RUNS)
def test_exit_while_a_run_reports_on_a_daemon_thread(which, progress):
    if progress == "True":
        pytest.importorskip("tqdm")
    script = "import sys, tempfile, threading, time\nimport kestrane\n"
    script += textwrap.dedent(EXIT_RUNS[which]).replace("PROGRESS", progress)
    script += textwrap.dedent("""
        started = threading.Event()
        def work():
            started.set()
            go()
        threading.Thread(target=work, daemon=True).start()
        started.wait()
        time.sleep(0.3)
        sys.exit(3)
    """)
    # The crash this guards against came in about three exits of four, one program at a time
    # (programs run side by side shift the timing away from it).
    for _ in range(3 if progress == "True" else 1):
        done = subprocess.run([sys.executable, "-c", script], stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True, timeout=120)
        assert done.returncode == 3, done.stderr[-2000:]
        assert "Error" not in done.stderr and "terminate" not in done.stderr, done.stderr[-2000:]
