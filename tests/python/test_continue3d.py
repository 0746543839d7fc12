"""Continuing a 3D run from one of its snapshots with start_step: the files and the final
fields equal the uninterrupted run's bit for bit, and stats.json keeps the earlier records."""

import filecmp
import json
import os

import numpy as np
import pytest

import kestrane
from test_bech3d import params, phi_field, q_field
from test_run3d import four_lines

Q3, S3 = kestrane.QField3D, kestrane.ScalarField3D
# Noise and a rotating field are both keyed by the step number: a continuation that restarted
# the clock would part from the whole run at its first step.
DRIVEN = dict(noise_amp=0.05, chi_a=0.3, omega_b=2.0)
N, NZ, EVERY = 8, 4, 25


def driven():
    return params(N, N, NZ, **DRIVEN)


def q_start():
    """Two pairs of straight lines, which the driven run bends, cuts and joins."""
    return q_field(four_lines(N, NZ))


def dry(q, n, out_dir, track=True, **options):
    return kestrane.run_dry_active_nematic_3d(q, driven(), n, EVERY, str(out_dir), track, **options)


def bech(q, phi, n, out_dir, **options):
    return kestrane.run_bech_3d(q, phi, driven(), n, EVERY, str(out_dir), True, **options)


def loaded_q(out_dir, step):
    return q_field(np.load(out_dir / f"q_{step - 1:06}.npy"))


def loaded_phi(out_dir, step):
    return phi_field(np.load(out_dir / f"phi_{step - 1:06}.npy")[..., 0])


def members(stats):
    """Each record's members in order, n_events last."""
    names = [k for k in type(stats[0]).__dict__ if not k.startswith("_")] if stats else []
    return [tuple(getattr(s, k) for k in names) for s in stats]


def assert_same_files(whole, parts):
    names = sorted(os.listdir(whole))
    assert sorted(os.listdir(parts)) == names
    for name in names:
        assert filecmp.cmp(whole / name, parts / name, shallow=False), name


@pytest.fixture
def dirs(tmp_path):
    whole, parts = tmp_path / "whole", tmp_path / "parts"
    whole.mkdir()
    parts.mkdir()
    return whole, parts


# The first part stops at the restart snapshot, or runs on past it and is then re-run from it
# (its later records are replaced, not kept twice).
@pytest.mark.parametrize("first_steps", [100, 150])
def test_dry_run_continued_equals_the_uninterrupted_run(dirs, first_steps):
    whole, parts = dirs
    q_whole, stats_whole = dry(q_start(), 200, whole)
    # Lines are followed across the restart: the first continued snapshot counts the events
    # since the snapshot the continuation starts from.
    assert stats_whole[100 // EVERY].n_events > 0
    dry(q_start(), first_steps, parts)
    q_parts, stats_parts = dry(loaded_q(parts, 100), 100, parts, start_step=100)
    assert np.array_equal(q_parts.q, q_whole.q)
    assert members(stats_parts) == members(stats_whole[100 // EVERY:])
    assert_same_files(whole, parts)


def test_coupled_run_continued_equals_the_uninterrupted_run(dirs):
    whole, parts = dirs
    phi0 = S3.uniform(N, N, NZ, 1.0, 0.1)
    q_whole, phi_whole, stats_whole = bech(q_start(), phi0, 150, whole)
    bech(q_start(), phi0, 100, parts)
    q_parts, phi_parts, stats_parts = bech(loaded_q(parts, 100), loaded_phi(parts, 100), 50,
                                           parts, start_step=100)
    assert np.array_equal(q_parts.q, q_whole.q) and np.array_equal(phi_parts.phi, phi_whole.phi)
    assert members(stats_parts) == members(stats_whole[100 // EVERY:])
    assert_same_files(whole, parts)


def test_continuing_from_a_field_between_snapshots(dirs):
    whole, parts = dirs
    q_whole, stats_whole = dry(q_start(), 200, whole)
    q_mid, _ = dry(q_start(), 130, parts)
    q_parts, stats_parts = dry(q_mid, 70, parts, start_step=130)
    assert np.array_equal(q_parts.q, q_whole.q)
    for name in os.listdir(whole):
        if name.endswith(".npy"):
            assert filecmp.cmp(whole / name, parts / name, shallow=False), name
    # No lines were kept from step 130, so the events are counted afresh from the first
    # snapshot after it; everything else equals the whole run's records.
    first = 150 // EVERY - 1
    assert members(stats_parts)[0][:-1] == members(stats_whole[first:])[0][:-1]
    assert stats_parts[0].n_events == 0
    assert members(stats_parts[1:]) == members(stats_whole[first + 1:])
    assert [r["time"] for r in json.loads((parts / "stats.json").read_text())] == \
        [s.time for s in stats_whole]


def test_continuing_into_a_directory_without_records(dirs):
    whole, parts = dirs
    dry(q_start(), 100, whole)
    _, stats = dry(loaded_q(whole, 100), 50, parts, start_step=100)
    assert [r["time"] for r in json.loads((parts / "stats.json").read_text())] == \
        [s.time for s in stats] == [1.25, 1.5]


@pytest.mark.parametrize("text, message", [
    ("[{\"time\": 0.5,}]", r"not an array of records: expected a member name at byte 14"),
    ("{}", r"not an array of records: expected '\[' at byte 0"),
    ("[1]", r"not an array of records: expected '\{' at byte 1"),
    ('[{"time": "0.5"}]', r"expected a number or null at byte 10"),
    ('[{"time": 0.5, "mean_s": 1.0}]', r"its records hold time, mean_s; this run writes time, "
                                       r"mean_s, biaxiality_p, n_disclination_lines"),
])
def test_unreadable_records_refuse_a_continuation_before_any_step(tmp_path, text, message):
    (tmp_path / "stats.json").write_text(text)
    with pytest.raises(ValueError, match=message):
        dry(q_start(), 10, tmp_path, start_step=50)
    assert os.listdir(tmp_path) == ["stats.json"]
    assert (tmp_path / "stats.json").read_text() == text


def test_records_of_the_other_run_refuse_a_continuation(dirs):
    whole, parts = dirs
    dry(q_start(), 50, whole)
    with pytest.raises(ValueError, match="this run writes time, mean_s, biaxiality_p, mean_phi"):
        bech(q_start(), S3.uniform(N, N, NZ, 1.0, 0.1), 50, whole, start_step=50)


def test_a_start_step_whose_last_step_does_not_fit_is_refused(tmp_path):
    with pytest.raises(ValueError, match="start_step \\+ n_steps must be below 2\\^64"):
        dry(q_start(), 2, tmp_path, start_step=2**64 - 2)
    assert os.listdir(tmp_path) == []
    with pytest.raises(OverflowError):
        dry(q_start(), 1, tmp_path, start_step=-1)


def test_a_run_stopped_from_progress_continues_from_its_last_snapshot(dirs):
    whole, parts = dirs

    def stop(done, total):
        if done >= 2 * EVERY:
            raise KeyError("enough")

    with pytest.raises(KeyError, match="enough"):
        dry(q_start(), 10**9, parts, False, progress=stop)
    snapshots = sorted(n for n in os.listdir(parts) if n.endswith(".npy"))
    last = int(snapshots[-1][2:8]) + 1
    assert len(snapshots) == last // EVERY >= 2
    # The stopped run wrote the records of its snapshots: the continuation appends to them.
    dry(loaded_q(parts, last), EVERY, parts, False, start_step=last)
    dry(q_start(), last + EVERY, whole, False)
    assert_same_files(whole, parts)
