"""The arguments the distributed runs share with the runs on one process: `start_step`
continues a run to the same bits, `progress` is reported by rank 0 and, when it raises,
stops every rank."""

import os

import numpy as np
import pytest

import kestrane
from conftest import COMM, kestrane_mpi
from test_mpi_runs import Q3, S3, files_of, gathered_outcome, params


def test_a_continued_run_writes_the_files_of_the_uninterrupted_one(shared_dir):
    shared, own = shared_dir
    p = params(7, 4, 5, noise_amp=0.05, b0=1.5)
    q0 = Q3.random_perturbation(7, 4, 5, 1.0, 0.4, 2)
    kestrane.run_dry_active_nematic_3d(q0, p, 6, 2, own, True)
    first = gathered_outcome(lambda: kestrane_mpi.run_dry_active_nematic_3d(q0, p, 4, 2, shared, True, COMM))
    # Every rank reads the snapshot after step 4, as a user continuing the run would.
    snapshot = os.path.join(shared, "q_000003.npy")
    q4 = Q3.from_numpy(np.load(snapshot).reshape(-1, 5), 7, 4, 5, 1.0) if os.path.exists(snapshot) else q0
    second = gathered_outcome(lambda: kestrane_mpi.run_dry_active_nematic_3d(
        q4, p, 2, 2, shared, True, COMM, start_step=4))
    COMM.Barrier()
    assert all(ok for ok, _ in first + second), first + second
    if COMM.rank == 0:
        assert files_of(shared) == files_of(own)


@pytest.mark.parametrize("coupled", [False, True])
def test_progress_is_reported_by_rank_0_alone(shared_dir, coupled):
    shared, _ = shared_dir
    p = params(5, 4, 4)
    q0 = Q3.random_perturbation(5, 4, 4, 1.0, 0.1, 3)
    calls = []

    def progress(done, total):
        calls.append((done, total))

    def run():
        if coupled:
            return kestrane_mpi.run_bech_3d(q0, S3.uniform(5, 4, 4, 1.0, 0.1), p, 3, 0, shared, False, COMM,
                                            progress=progress)
        return kestrane_mpi.run_dry_active_nematic_3d(q0, p, 3, 0, shared, False, COMM, progress=progress)

    outcomes = gathered_outcome(run)
    assert all(ok for ok, _ in outcomes), outcomes
    assert calls == ([(3, 3)] if COMM.rank == 0 else [])


class Stop(Exception):
    pass


# A short run reports only when it completes; a very long one within its first second, between
# steps: either way every rank stops, rank 0 with the callable's exception.
@pytest.mark.parametrize("n_steps", [3, 10**9])
def test_a_progress_report_that_raises_stops_every_rank(shared_dir, n_steps):
    shared, _ = shared_dir
    p = params(5, 4, 4)
    q0 = Q3.random_perturbation(5, 4, 4, 1.0, 0.1, 3)

    def progress(done, total):
        raise Stop(f"stopped after {done} of {total}")

    outcomes = gathered_outcome(lambda: kestrane_mpi.run_dry_active_nematic_3d(
        q0, p, n_steps, 0, shared, False, COMM, progress=progress))
    assert not any(ok for ok, _ in outcomes), outcomes
    assert outcomes[0][1].startswith("Stop: stopped after")
    assert all(text.startswith("RuntimeError") and "rank 0" in text for _, text in outcomes[1:]), outcomes
    if n_steps > 3 and COMM.rank == 0:
        assert not outcomes[0][1].endswith(f"{n_steps} of {n_steps}")
        assert os.listdir(shared) == ["stats.json"]
