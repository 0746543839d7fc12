"""run_dry_active_nematic_3d: cadence, snapshot files, stats.json, tracking, failures, Ctrl-C."""

import json
import os
import pathlib
import signal
import subprocess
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
        # Four closed lines of nz vertices. A closed line whose last vertex repeats the one
        # before it has curvature 1/dx at its next-to-last vertex, so straight lines give a
        # mean of 0 or 1/nz.
        assert (s.n_disclination_lines, s.total_line_length) == (4, 4.0 * nz)
        assert s.mean_line_curvature in (0.0, pytest.approx(1 / nz))
    assert [s.n_events for s in tracked] == [0, 0]
    _, untracked = run(q0, p, 2, 1, str(tmp_path), False)
    for s in untracked:
        assert (s.n_disclination_lines, s.total_line_length, s.mean_line_curvature, s.n_events) == \
            (0, 0.0, 0.0, 0)


def test_missing_out_dir_warns_per_file_and_returns(tmp_path, capfd):
    missing = tmp_path / "missing"
    q, stats = run(Q3.zeros(4, 4, 4, 1.0), params(), 3, 1, str(missing), False)
    assert len(stats) == 3 and not missing.exists()
    lines = capfd.readouterr().err.splitlines()
    names = ["q_000000.npy", "q_000001.npy", "q_000002.npy", "stats.json"]
    assert len(lines) == 4
    for line, name in zip(lines, names):
        assert line.startswith(f"[runner_3d] warn: failed to write {missing / name}: ")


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
