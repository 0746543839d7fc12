"""Runs that hold no whole field: started from .npy files, each rank reading its own planes,
and with gather=False, leaving the final fields to the snapshot files. They write the files of
the runs from whole fields; a file that does not hold the run's field is refused on every
rank before any step."""

import os
import pathlib

import numpy as np
import pytest

import kestrane
from conftest import COMM, kestrane_mpi
from test_mpi_runs import Q3, S3, files_of, gathered_outcome, params


def save_on_rank_0(path, array, version=(1, 0)):
    """NumPy's own writer makes the file, so the runs read NumPy's header and not only theirs."""
    if COMM.rank == 0:
        with open(path, "wb") as f:
            np.lib.format.write_array(f, array, version=version)
    COMM.Barrier()


def dry_stats(stats):
    return [(s.time, s.mean_s, s.biaxiality_p, s.n_disclination_lines, s.total_line_length,
             s.mean_line_curvature, s.n_events) for s in stats]


@pytest.mark.parametrize("gather, as_path, version", [(True, str, (1, 0)), (False, pathlib.Path, (2, 0))])
def test_dry_run_from_a_file_writes_the_files_of_the_run_from_the_field(shared_dir, input_dir, gather, as_path,
                                                                        version):
    shared, own = shared_dir
    p = params(7, 6, 5, noise_amp=0.05, b0=1.5)
    q0 = Q3.random_perturbation(7, 6, 5, 1.0, 0.4, 11)
    start = os.path.join(input_dir, "q0.npy")
    save_on_rank_0(start, q0.q.reshape(7, 6, 5, 5), version)
    outcomes = gathered_outcome(lambda: kestrane_mpi.run_dry_active_nematic_3d(
        as_path(start), p, 6, 2, shared, True, COMM, gather=gather))
    q_ref, stats_ref = kestrane.run_dry_active_nematic_3d(q0, p, 6, 2, own, True)
    COMM.Barrier()
    assert all(ok for ok, _ in outcomes), outcomes
    q, stats = outcomes[COMM.rank][1]
    if gather and COMM.rank == 0:
        assert q.q.tobytes() == q_ref.q.tobytes()
    else:
        assert q is None
    if COMM.rank == 0:
        assert files_of(shared) == files_of(own)
    assert dry_stats(stats) == dry_stats(stats_ref)
    assert any(s.n_disclination_lines > 0 for s in stats_ref)


def test_a_run_continues_from_its_own_snapshot_file(shared_dir):
    # No rank ever holds the whole field: the first part leaves it in its snapshot files, the
    # second reads its planes of the last of them.
    shared, own = shared_dir
    p = params(7, 4, 5, noise_amp=0.05, b0=1.5)
    q0 = Q3.random_perturbation(7, 4, 5, 1.0, 0.4, 2)
    kestrane.run_dry_active_nematic_3d(q0, p, 6, 2, own, True)
    first = gathered_outcome(lambda: kestrane_mpi.run_dry_active_nematic_3d(
        q0, p, 4, 2, shared, True, COMM, gather=False))
    second = gathered_outcome(lambda: kestrane_mpi.run_dry_active_nematic_3d(
        os.path.join(shared, "q_000003.npy"), p, 2, 2, shared, True, COMM, start_step=4, gather=False))
    COMM.Barrier()
    assert all(ok and value[0] is None for ok, value in first + second), first + second
    if COMM.rank == 0:
        assert files_of(shared) == files_of(own)


# The coupled run from files against the same distributed run from the fields: the same
# transforms on the same slabs, so the same bits. phi as the runs write it, and as NumPy
# holds a scalar field.
@pytest.mark.parametrize("gather, phi_shape", [(True, (7, 4, 5, 1)), (False, (7, 4, 5))])
def test_coupled_run_from_files_writes_the_files_of_the_run_from_the_fields(shared_dir, input_dir, gather,
                                                                            phi_shape):
    shared, _ = shared_dir
    from_fields = os.path.join(input_dir, "from_fields")
    if COMM.rank == 0:
        os.mkdir(from_fields)
    nx, ny, nz = 7, 4, 5
    p = params(nx, ny, nz, noise_amp=0.05)
    q0 = Q3.random_perturbation(nx, ny, nz, 1.0, 0.3, 5)
    phi = 0.2 + 0.1 * np.random.default_rng(3).standard_normal(nx * ny * nz)
    phi0 = S3.from_numpy(phi, nx, ny, nz, 1.0)
    q_file, phi_file = os.path.join(input_dir, "q0.npy"), os.path.join(input_dir, "phi0.npy")
    save_on_rank_0(q_file, q0.q.reshape(nx, ny, nz, 5))
    save_on_rank_0(phi_file, phi.reshape(phi_shape))
    outcomes = gathered_outcome(lambda: kestrane_mpi.run_bech_3d(
        q_file, phi_file, p, 4, 2, shared, True, COMM, gather=gather))
    reference = gathered_outcome(lambda: kestrane_mpi.run_bech_3d(q0, phi0, p, 4, 2, from_fields, True, COMM))
    assert all(ok for ok, _ in outcomes + reference), outcomes + reference
    q, phi_final, stats = outcomes[COMM.rank][1]
    q_ref, phi_ref, stats_ref = reference[COMM.rank][1]
    if gather and COMM.rank == 0:
        assert q.q.tobytes() == q_ref.q.tobytes() and phi_final.phi.tobytes() == phi_ref.phi.tobytes()
    else:
        assert q is None and phi_final is None
    if COMM.rank == 0:
        mine, ref = files_of(shared), files_of(from_fields)
        assert sorted(mine) == ["phi_000001.npy", "phi_000003.npy", "q_000001.npy", "q_000003.npy",
                                "stats.json", "vel_000001.npy", "vel_000003.npy"]
        assert mine == ref
    assert [s.mean_phi for s in stats] == [s.mean_phi for s in stats_ref]
    assert stats[-1].mean_phi == pytest.approx(phi.mean(), rel=1e-13)


def cut_short(path):
    save_on_rank_0(path, np.zeros((7, 6, 5, 5)))
    if COMM.rank == 0:
        os.truncate(path, os.path.getsize(path) - 8)
    COMM.Barrier()


def lengthened(path):
    save_on_rank_0(path, np.zeros((7, 6, 5, 5)))
    if COMM.rank == 0:
        with open(path, "ab") as f:
            f.write(bytes(8))
    COMM.Barrier()


def text_file(path):
    if COMM.rank == 0:
        pathlib.Path(path).write_text("not an array\n")
    COMM.Barrier()


# Files beside the run's field, 7 x 6 x 5 x 5 float64 in C order, and what the refusal says
# right after the file's name.
REFUSED = {
    "grid": (lambda f: save_on_rank_0(f, np.zeros((6, 6, 5, 5))), ValueError,
             " holds a field of shape (6, 6, 5, 5)"),
    "flattened": (lambda f: save_on_rank_0(f, np.zeros((7 * 6 * 5, 5))), ValueError,
                  " holds a field of shape (210, 5)"),
    "components": (lambda f: save_on_rank_0(f, np.zeros((7, 6, 5, 3))), ValueError,
                   " holds a field of shape (7, 6, 5, 3); the parameters' grid with 5 components"
                   " per vertex needs (7, 6, 5, 5)"),
    "dtype": (lambda f: save_on_rank_0(f, np.zeros((7, 6, 5, 5), np.float32)), ValueError,
              " holds values of type '<f4'"),
    "big-endian": (lambda f: save_on_rank_0(f, np.zeros((7, 6, 5, 5), ">f8")), ValueError,
                   " holds values of type '>f8'"),
    "order": (lambda f: save_on_rank_0(f, np.asfortranarray(np.zeros((7, 6, 5, 5)))), ValueError,
              " is stored in Fortran order"),
    "cut short": (cut_short, ValueError, " is truncated: it holds 8392 bytes of values"),
    "longer": (lengthened, ValueError, " is longer than its header says"),
    "not npy": (text_file, ValueError, " is not a .npy file"),
    "missing": (lambda f: COMM.Barrier(), OSError, ": No such file or directory"),
}


@pytest.mark.parametrize("case", REFUSED)
def test_a_file_that_does_not_hold_the_field_is_refused_on_every_rank(shared_dir, input_dir, case):
    shared, _ = shared_dir
    make, error, phrase = REFUSED[case]
    path = os.path.join(input_dir, "q0.npy")
    make(path)
    outcomes = gathered_outcome(lambda: kestrane_mpi.run_dry_active_nematic_3d(
        path, params(7, 6, 5), 2, 1, shared, False, COMM))
    assert all(not ok and text.startswith(f"{error.__name__}:") and f"q_init file '{path}'{phrase}" in text
               for ok, text in outcomes), outcomes
    assert os.listdir(shared) == []


def test_the_coupled_run_refuses_a_phi_file_with_components(shared_dir, input_dir):
    shared, _ = shared_dir
    path = os.path.join(input_dir, "phi0.npy")
    save_on_rank_0(path, np.zeros((5, 4, 4, 5)))
    outcomes = gathered_outcome(lambda: kestrane_mpi.run_bech_3d(
        Q3.zeros(5, 4, 4, 1.0), path, params(5, 4, 4), 2, 1, shared, False, COMM))
    assert all(not ok and text.startswith("ValueError:") and f"phi_init file '{path}' holds a field of shape"
               " (5, 4, 4, 5); the parameters' grid with 1 value per vertex needs (5, 4, 4, 1)" in text
               for ok, text in outcomes), outcomes
    assert os.listdir(shared) == []
