"""run_dry_active_nematic_3d: cadence, snapshot files, stats.json, tracking, failures, Ctrl-C."""

import ast
import errno
import json
import os
import pathlib
import shutil
import signal
import subprocess
import tempfile
import time

import numpy as np
import pytest

import kestrane
from failures import internal_failure_text

P3, Q3 = kestrane.ActiveNematicParams3D, kestrane.QField3D
run = kestrane.run_dry_active_nematic_3d


def params(n=4, nz=None, **changes):
    p = P3.default_test()
    p.nx, p.ny, p.nz = n, n, nz if nz is not None else n
    for name, value in changes.items():
        setattr(p, name, value)
    return p


SNAP_MEMBERS = ["time", "mean_s", "biaxiality_p", "n_disclination_lines", "total_line_length",
                "mean_line_curvature", "n_events"]


def stats_file_matches(path, stats, members=SNAP_MEMBERS):
    """stats.json read back holds the records' members, in order, to the last bit."""
    rows = json.loads(path.read_text())
    assert [list(row) for row in rows] == [members] * len(stats)
    return rows == [{k: getattr(s, k) for k in members} for s in stats]


def four_lines(n, nz, s0=0.5, beta=0.05):
    """Two +1/2 and two -1/2 straight lines along z through vertex columns (Q = 0 on the cores)."""
    a = n / 4
    cores = [(a, a, 0.5), (3 * a, a, -0.5), (a, 3 * a, -0.5), (3 * a, 3 * a, 0.5)]
    i, j = np.meshgrid(np.arange(n, dtype=float), np.arange(n, dtype=float), indexing="ij")
    theta = sum(s * np.arctan2(j - y, i - x) for x, y, s in cores)
    c, s = np.cos(theta), np.sin(theta)
    q = np.zeros((n, n, 5))
    q[..., 0] = s0 * (c * c - 1 / 3) + beta * s * s
    q[..., 1] = (s0 - beta) * c * s
    q[..., 3] = s0 * (s * s - 1 / 3) + beta * c * c
    for x, y, _ in cores:
        q[int(x), int(y)] = 0.0
    return np.repeat(q[:, :, None, :], nz, axis=2)


@pytest.mark.parametrize("n_steps, snap_every", [(0, 1), (5, 0)])
def test_no_snapshots(tmp_path, n_steps, snap_every):
    q0 = Q3.random_perturbation(4, 4, 4, 1.0, 0.01, 1)
    q, stats = run(q0, params(), n_steps, snap_every, str(tmp_path), True)
    assert stats == []
    assert sorted(os.listdir(tmp_path)) == ["stats.json"]
    assert (tmp_path / "stats.json").read_text() == "[]"
    if n_steps == 0:
        assert np.array_equal(q.q, q0.q)
    else:
        assert not np.array_equal(q.q, q0.q)


def test_cadence_file_names_and_stats_text(tmp_path):
    p = params(noise_amp=0.1)
    q0 = Q3.random_perturbation(4, 4, 4, 1.0, 0.1, 7)
    before = q0.q
    q, stats = run(q0, p, 250, 100, str(tmp_path), True)
    assert np.array_equal(q0.q, before)
    assert [s.time for s in stats] == [100 * p.dt, 200 * p.dt]
    assert sorted(os.listdir(tmp_path)) == ["q_000099.npy", "q_000199.npy", "stats.json"]
    assert stats_file_matches(tmp_path / "stats.json", stats)
    assert [r["time"] for r in json.loads((tmp_path / "stats.json").read_text())] == [1.0, 2.0]
    assert stats[0].n_events == 0
    # Equal inputs, equal run, bit for bit (the noise stream is a function of the step).
    q2, stats2 = run(q0, p, 250, 100, str(tmp_path), True)
    assert np.array_equal(q.q, q2.q)


def test_stats_file_text(tmp_path):
    # A zero field stays zero without noise or external fields: every number is exact.
    p = params(dt=1e-7)
    run(Q3.zeros(4, 4, 4, 1.0), p, 2, 1, str(tmp_path), False)
    record = """  {{
    "time": {},
    "mean_s": 0.0,
    "biaxiality_p": 0.0,
    "n_disclination_lines": 0,
    "total_line_length": 0.0,
    "mean_line_curvature": 0.0,
    "n_events": 0
  }}"""
    assert (tmp_path / "stats.json").read_text() == \
        "[\n" + record.format("1e-7") + ",\n" + record.format("2e-7") + "\n]"


def test_snapshot_header_and_round_trip(tmp_path):
    q0 = Q3.random_perturbation(16, 16, 16, 1.0, 0.05, 3)
    q, _ = run(q0, P3.default_test(), 1, 1, str(tmp_path), False)
    raw = (tmp_path / "q_000000.npy").read_bytes()
    text = b"{'descr': '<f8', 'fortran_order': False, 'shape': (16, 16, 16, 5), }"
    assert raw[:10] == b"\x93NUMPY\x01\x00" + (118).to_bytes(2, "little")
    assert raw[10:128] == text + b" " * (117 - len(text)) + b"\n"
    assert len(raw) == 128 + 16 ** 3 * 5 * 8
    loaded = np.load(tmp_path / "q_000000.npy")
    assert loaded.dtype == np.float64 and loaded.shape == (16, 16, 16, 5)
    assert np.array_equal(loaded, q.q)


def test_uniform_field_example(tmp_path):
    q0 = Q3.uniform(16, 16, 16, 1.0, 0.4, 0.0, 0.0, -0.2, 0.0)
    q, stats = run(q0, P3.default_test(), 1, 1, str(tmp_path), True)
    assert sorted(os.listdir(tmp_path)) == ["q_000000.npy", "stats.json"]
    rows = np.load(tmp_path / "q_000000.npy").reshape(-1, 5)
    # One Euler step of the local ODE: factor 1 + dt (-a_eff - 2c tr Q^2), tr Q^2 = 0.24.
    factor = 1 + 0.01 * (1.5 - 2 * 4.5 * 0.24)
    np.testing.assert_allclose(rows, np.tile(factor * np.array([0.4, 0, 0, -0.2, 0]), (4096, 1)),
                               rtol=1e-14, atol=1e-16)
    assert round(factor, 4) == 0.9934
    assert len(stats) == 1
    s = stats[0]
    assert repr(s) == ("SnapStats3D(time=0.0100, mean_s=0.5960, n_disclination_lines=0, "
                       "total_line_length=0.0000)")
    assert s.biaxiality_p == pytest.approx(0.0, abs=1e-14)
    assert (s.n_events, s.mean_line_curvature) == (0, 0.0)


def test_tracking_off_and_a_constructed_field_with_lines(tmp_path):
    n, nz = 16, 6
    q0 = Q3.from_numpy(four_lines(n, nz).reshape(-1, 5), n, n, nz, 1.0)
    p = params(n, nz, zeta_eff=0.0)
    _, tracked = run(q0, p, 2, 1, str(tmp_path), True)
    for s in tracked:
        # Four straight lines through the periodic box, nz vertices each: their geometry runs
        # across the boundary, where nothing bends.
        assert (s.n_disclination_lines, s.total_line_length, s.mean_line_curvature) == (4, 4.0 * nz, 0.0)
    assert [s.n_events for s in tracked] == [0, 0]
    _, untracked = run(q0, p, 2, 1, str(tmp_path), False)
    for s in untracked:
        assert (s.n_disclination_lines, s.total_line_length, s.mean_line_curvature, s.n_events) == \
            (0, 0.0, 0.0, 0)


# ---------------------------------------------------------------------------------------
# out_dir: refused before the first step unless it is an existing directory that can be
# written; named as open() names files (file system encoding, surrogateescape).

RUNS_3D = {
    "dry": lambda out_dir: run(Q3.zeros(4, 4, 4, 1.0), params(), 3, 1, out_dir, False),
    "bech": lambda out_dir: kestrane.run_bech_3d(Q3.zeros(4, 4, 4, 1.0), kestrane.ScalarField3D.zeros(4, 4, 4, 1.0),
                                                 params(), 3, 1, out_dir, False),
}


def missing_dir(tmp):
    return str(tmp / "missing")


def a_file(tmp):
    (tmp / "file").write_bytes(b"keep")
    return str(tmp / "file")


def under_a_file(tmp):
    (tmp / "file").write_bytes(b"keep")
    return str(tmp / "file" / "sub")


PATH_REFUSALS = [
    (missing_dir, FileNotFoundError, errno.ENOENT),
    (a_file, NotADirectoryError, errno.ENOTDIR),
    (under_a_file, NotADirectoryError, errno.ENOTDIR),
]


@pytest.mark.parametrize("which", RUNS_3D)
@pytest.mark.parametrize("make, error, code", PATH_REFUSALS)
def test_out_dir_that_is_not_a_directory_is_refused_before_any_step(tmp_path, capfd, which, make,
                                                                    error, code):
    out_dir = make(tmp_path)
    with pytest.raises(error) as info:
        RUNS_3D[which](out_dir)
    assert info.value.errno == code and info.value.filename == out_dir
    with pytest.raises(error):  # open() says the same for a file in it
        open(os.path.join(out_dir, "q_000000.npy"), "wb")
    assert sorted(os.listdir(tmp_path)) in ([], ["file"])
    if (tmp_path / "file").exists():
        assert (tmp_path / "file").read_bytes() == b"keep"
    assert capfd.readouterr().err == ""


@pytest.mark.parametrize("which", RUNS_3D)
def test_out_dir_with_a_nul_is_refused_and_writes_nothing(tmp_path, which):
    victim = tmp_path / "victim"
    victim.write_bytes(b"keep")
    for out_dir in (str(victim) + "\0/sub", str(tmp_path) + "\0"):
        with pytest.raises(ValueError, match="null"):
            RUNS_3D[which](out_dir)
    assert victim.read_bytes() == b"keep" and os.listdir(tmp_path) == ["victim"]


@pytest.mark.parametrize("which", RUNS_3D)
def test_out_dir_named_by_undecodable_bytes_works_as_open_does(tmp_path, which):
    raw = os.fsencode(str(tmp_path)) + b"/caf\xe9-\xff"
    os.mkdir(raw)
    out_dir = os.fsdecode(raw)  # a str with surrogate escapes, as os.listdir gives it
    assert "\udce9" in out_dir
    RUNS_3D[which](out_dir)
    written = sorted(os.listdir(raw))
    assert b"stats.json" in written and b"q_000002.npy" in written
    assert np.load(os.path.join(out_dir, "q_000000.npy")).shape == (4, 4, 4, 5)


def test_empty_out_dir_is_the_current_directory(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    RUNS_3D["dry"]("")
    assert "stats.json" in os.listdir(tmp_path) and "q_000002.npy" in os.listdir(tmp_path)


def refusals_in(out_dir):
    """What each 3D run raises for out_dir, as (class name, errno, filename is out_dir)."""
    seen = []
    for which in RUNS_3D:
        try:
            RUNS_3D[which](out_dir)
            seen.append(None)
        except OSError as err:
            seen.append((type(err).__name__, err.errno, err.filename == out_dir))
    return seen


def test_read_only_out_dir_is_refused(tmp_path):
    base = pathlib.Path(tempfile.mkdtemp(prefix="kestrane-ro-"))
    read_only = base / "read_only"
    read_only.mkdir()
    read_only.chmod(0o555)
    try:
        if os.geteuid() != 0:
            seen = refusals_in(str(read_only))
        else:
            # Permission bits do not bind the superuser: the check runs in a forked child
            # that has dropped to an unprivileged user (the module is already loaded).
            base.chmod(0o755)
            reader, writer = os.pipe()
            pid = os.fork()
            if pid == 0:
                try:
                    os.close(reader)
                    os.setgid(65534)
                    os.setuid(65534)
                    os.write(writer, repr(refusals_in(str(read_only))).encode())
                finally:
                    os._exit(0)
            os.close(writer)
            with os.fdopen(reader) as pipe:
                text = pipe.read()
            os.waitpid(pid, 0)
            seen = ast.literal_eval(text)
        assert seen == [("PermissionError", errno.EACCES, True)] * 2
        assert os.listdir(read_only) == []
    finally:
        read_only.chmod(0o755)
        shutil.rmtree(base)


def test_unwritable_stats_file_is_reported(tmp_path, capfd):
    (tmp_path / "stats.json").mkdir()
    _, stats = run(Q3.zeros(4, 4, 4, 1.0), params(), 2, 1, str(tmp_path), False)
    assert len(stats) == 2 and (tmp_path / "q_000001.npy").exists()
    err = capfd.readouterr().err
    assert err.startswith(f"[runner_3d] warn: failed to write {tmp_path / 'stats.json'}: ")
    assert err.count("\n") == 1


def test_bad_arguments(tmp_path):
    q0 = Q3.zeros(4, 4, 4, 1.0)
    with pytest.raises(TypeError, match="^argument 'out_dir': "):
        run(q0, params(), 1, 1, pathlib.Path(tmp_path), False)
    with pytest.raises(TypeError, match="^argument 'track_defects': "):
        run(q0, params(), 1, 1, str(tmp_path), 1)
    with pytest.raises(OverflowError):
        run(q0, params(), -1, 1, str(tmp_path), False)
    with pytest.raises(ValueError) as info:
        run(q0, P3.default_test(), 1, 1, str(tmp_path), False)
    assert "4 x 4 x 4" in str(info.value) and "16 x 16 x 16" in str(info.value)
    assert os.listdir(tmp_path) == []  # refused before any step or file


def test_field_that_blows_up_fails_at_the_next_snapshot(tmp_path):
    q0 = Q3.uniform(4, 4, 4, 1.0, 1e100, 0.0, 0.0, 0.0, 0.0)
    text = internal_failure_text(lambda: run(q0, params(), 5, 1, str(tmp_path), False))
    assert "NaN" in text
    files = sorted(os.listdir(tmp_path))
    assert "stats.json" not in files and files  # the snapshots before the failure stay
    for name in files:
        assert np.isfinite(np.load(tmp_path / name)).all()


def written_times(out_dir):
    return [r["time"] for r in json.loads((out_dir / "stats.json").read_text())]


def snapshot_times(names, dt, prefix="q_"):
    """The times of the snapshots among `names`: the file index is the step number less one."""
    return [(int(n[len(prefix):-4]) + 1) * dt for n in sorted(names) if n.startswith(prefix)]


@pytest.fixture
def _sigint_raises():
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


def test_ctrl_c_stops_between_steps(tmp_path, _sigint_raises):
    q0 = Q3.random_perturbation(8, 8, 8, 1.0, 0.01, 5)
    before = q0.q
    # From another process (the run holds the interpreter lock), once the run has written
    # its first snapshot.
    first = tmp_path / "q_000049.npy"
    sender = subprocess.Popen(["sh", "-c", f"for t in $(seq 400); do [ -e '{first}' ] && break; "
                                           f"sleep 0.05; done; sleep 0.1; kill -INT {os.getpid()}"])
    start = time.monotonic()
    try:
        with pytest.raises(KeyboardInterrupt):
            run(q0, params(8), 10**8, 50, str(tmp_path), False)
    finally:
        sender.wait()
    assert time.monotonic() - start < 30.0
    assert np.array_equal(q0.q, before)
    snapshots = sorted(set(os.listdir(tmp_path)) - {"stats.json"})
    assert snapshots
    for name in snapshots:  # every snapshot written is complete
        assert np.load(tmp_path / name).shape == (8, 8, 8, 5)
    # stats.json holds the records of the snapshots written, so the run can be continued.
    assert written_times(tmp_path) == snapshot_times(snapshots, params(8).dt)


def test_seeds_draw_independent_noise_of_the_stated_variance(tmp_path):
    # One step of the zero field with no external field adds the noise alone: five standard
    # normals a vertex scaled by noise_amp sqrt(dt).
    p = params(16, noise_amp=0.4)
    zero = Q3.zeros(16, 16, 16, p.dx)
    draws = [run(zero, p, 1, 0, str(tmp_path), False, seed=s)[0].q.ravel()
             for s in (0, 1, 2**64 - 1)]
    n = draws[0].size
    variance = p.noise_amp**2 * p.dt
    for values in draws:
        assert abs(values.mean()) < 5 * np.sqrt(variance / n)
        assert abs(values.var() / variance - 1) < 5 * np.sqrt(2 / n)
    for a in range(3):
        for b in range(a):
            assert abs(np.corrcoef(draws[a], draws[b])[0, 1]) < 5 / np.sqrt(n)
    assert np.array_equal(run(zero, p, 1, 0, str(tmp_path), False, seed=1)[0].q.ravel(),
                          draws[1])
    with pytest.raises(ValueError, match=r"seed must lie in \[0, 2\*\*64 - 1\]"):
        run(zero, p, 1, 0, str(tmp_path), False, seed=-1)
