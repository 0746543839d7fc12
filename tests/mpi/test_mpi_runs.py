"""The 3D runs on the ranks of COMM_WORLD against the same runs on one process: the dry run's
files and fields to the bit, the coupled run's to the rounding of the distributed transforms."""

import os

import numpy as np
import pytest

import kestrane
from conftest import COMM, kestrane_mpi

P3, Q3, S3 = kestrane.ActiveNematicParams3D, kestrane.QField3D, kestrane.ScalarField3D
NAMES = ("nx ny nz dx dt k_r gamma_r zeta_eff eta a_landau c_landau b_landau lambda_ k_l gamma_l "
         "xi_l chi_ms kappa_ch a_ch b_ch m_l chi_a b0 omega_b noise_amp").split()


def params(nx, ny, nz, **changes):
    base = P3.default_test()
    values = {name: getattr(base, name) for name in NAMES}
    values.update(nx=nx, ny=ny, nz=nz)
    values.update(changes)
    return P3(**values)


def files_of(path):
    return {name: open(os.path.join(path, name), "rb").read() for name in sorted(os.listdir(path))}


def gathered_outcome(body):
    """Runs `body` on every rank and returns every rank's (ok, value or error text) on every
    rank: one rank's failure is seen by all instead of leaving them waiting."""
    try:
        outcome = (True, body())
    except Exception as error:  # noqa: BLE001 - reported through the assertion below
        outcome = (False, f"{type(error).__name__}: {error}")
    return COMM.allgather(outcome)


# Seven planes split as 7 (one rank), 4 + 3 (two) and 3 + 2 + 2 (three); noise on, so each
# slab must take the whole grid's draws at its place; a field with lines in it. The thin grid
# leaves one plane to a rank, whose first plane is then its last too.
# A seed keys the noise alike on every rank and on one process.
@pytest.mark.parametrize("nx, track, seed", [(7, False, None), (7, True, None),
                                             (max(2, COMM.size), False, None), (7, False, 12)])
def test_dry_run_matches_one_process_bit_for_bit(shared_dir, nx, track, seed):
    shared, own = shared_dir
    p = params(nx, 6, 5, noise_amp=0.05, b0=1.5, chi_a=0.3)
    q0 = Q3.random_perturbation(nx, 6, 5, 1.0, 0.4, 11)
    outcomes = gathered_outcome(
        lambda: kestrane_mpi.run_dry_active_nematic_3d(q0, p, 6, 2, shared, track, COMM, seed=seed))
    q_ref, stats_ref = kestrane.run_dry_active_nematic_3d(q0, p, 6, 2, own, track, seed=seed)
    COMM.Barrier()
    assert all(ok for ok, _ in outcomes), outcomes
    q, stats = outcomes[COMM.rank][1]
    if COMM.rank == 0:
        assert q.q.tobytes() == q_ref.q.tobytes()
        assert files_of(shared) == files_of(own)
        assert sorted(files_of(own)) == ["q_000001.npy", "q_000003.npy", "q_000005.npy", "stats.json"]
    else:
        assert q is None
    assert [(s.time, s.mean_s, s.biaxiality_p, s.n_disclination_lines, s.total_line_length,
             s.mean_line_curvature, s.n_events) for s in stats] == [
        (s.time, s.mean_s, s.biaxiality_p, s.n_disclination_lines, s.total_line_length,
         s.mean_line_curvature, s.n_events) for s in stats_ref]
    if track:
        assert any(s.n_disclination_lines > 0 for s in stats_ref)
        assert any(s.n_events > 0 for s in stats_ref)


def test_coupled_run_matches_one_process(shared_dir):
    # Seven planes: uneven slabs on 2 and 3 ranks (4 + 3; 3 + 2 + 2, which the distributed
    # transforms split 3 + 3 + 1, so planes move), and four y modes that leave a third rank none.
    shared, own = shared_dir
    nx, ny, nz = 7, 4, 5
    p = params(nx, ny, nz, noise_amp=0.05)
    q0 = Q3.random_perturbation(nx, ny, nz, 1.0, 0.3, 5)
    rng = np.random.default_rng(3)
    phi0 = S3.from_numpy(0.2 + 0.1 * rng.standard_normal(nx * ny * nz), nx, ny, nz, 1.0)
    outcomes = gathered_outcome(
        lambda: kestrane_mpi.run_bech_3d(q0, phi0, p, 4, 2, shared, True, COMM))
    q_ref, phi_ref, stats_ref = kestrane.run_bech_3d(q0, phi0, p, 4, 2, own, True)
    COMM.Barrier()
    assert all(ok for ok, _ in outcomes), outcomes
    q, phi, stats = outcomes[COMM.rank][1]

    def close(a, b):
        return np.max(np.abs(a - b)) <= 1e-12 * np.max(np.abs(b))

    if COMM.rank == 0:
        assert close(q.q, q_ref.q) and close(phi.phi, phi_ref.phi)
        mine, ref = files_of(shared), files_of(own)
        assert sorted(mine) == sorted(ref)
        for name in (n for n in ref if n.endswith(".npy")):
            assert mine[name][:128] == ref[name][:128]  # the same header
            assert close(np.load(os.path.join(shared, name)), np.load(os.path.join(own, name))), name
        # Mean phi is conserved: what the first snapshot had, the last still has.
        assert phi.mean() == pytest.approx(phi0.mean(), rel=1e-13)
    else:
        assert q is None and phi is None
    assert len(stats) == len(stats_ref) == 2
    for s, r in zip(stats, stats_ref):
        assert s.time == r.time
        assert s.mean_s == pytest.approx(r.mean_s, rel=1e-12)
        assert s.mean_phi == pytest.approx(r.mean_phi, rel=1e-12)
        assert s.mean_phi == pytest.approx(phi0.mean(), rel=1e-13)


@pytest.mark.skipif(COMM.size < 3, reason="every grid (nx >= 2) has a plane for each of 1 or 2 ranks")
def test_grid_too_small_for_the_ranks_is_refused_before_any_step(shared_dir):
    shared, _ = shared_dir
    nx = COMM.size - 1
    p = params(nx, 4, 4)
    q0 = Q3.zeros(nx, 4, 4, 1.0)
    outcomes = gathered_outcome(
        lambda: kestrane_mpi.run_dry_active_nematic_3d(q0, p, 3, 1, shared, False, COMM))
    outcomes += gathered_outcome(
        lambda: kestrane_mpi.run_bech_3d(q0, S3.zeros(nx, 4, 4, 1.0), p, 3, 1, shared, False, COMM))
    assert all(not ok and text.startswith("ValueError") and "at least one plane" in text
               and f"at most {nx} ranks" in text for ok, text in outcomes), outcomes
    assert os.listdir(shared) == []


def test_arguments_are_checked(shared_dir):
    shared, _ = shared_dir
    p = params(4, 4, 4)
    with pytest.raises(TypeError, match="mpi4py communicator"):
        kestrane_mpi.run_dry_active_nematic_3d(Q3.zeros(4, 4, 4, 1.0), p, 1, 1, shared, False, 42)
    with pytest.raises(ValueError, match="grid"):
        kestrane_mpi.run_dry_active_nematic_3d(Q3.zeros(5, 4, 4, 1.0), p, 1, 1, shared, False, COMM)


# A rank given another run, or refusing its own arguments, must not leave the others waiting
# in a collective: every rank raises before any step, naming what went wrong.
@pytest.mark.skipif(COMM.size < 2, reason="needs ranks that disagree")
@pytest.mark.parametrize("case", ["n_steps", "gather", "out_dir", "field_grid", "phi_grid", "unwritable"])
def test_ranks_given_different_runs_all_refuse(shared_dir, case):
    shared, own = shared_dir
    p = params(4, 4, 4)
    last = COMM.rank == COMM.size - 1
    q0 = Q3.zeros(5 if case == "field_grid" and last else 4, 4, 4, 1.0)
    phi0 = S3.zeros(5 if case == "phi_grid" and last else 4, 4, 4, 1.0)
    n_steps = 3 if case == "n_steps" and last else 2
    gather = not (case == "gather" and last)
    out = own if case == "out_dir" and last else shared
    if case == "unwritable" and last:
        out = os.path.join(own, "missing")
    run = kestrane_mpi.run_bech_3d if case == "phi_grid" else kestrane_mpi.run_dry_active_nematic_3d
    args = (q0, phi0) if case == "phi_grid" else (q0,)
    outcomes = gathered_outcome(lambda: run(*args, p, n_steps, 1, out, False, COMM, gather=gather))
    expected = {
        "n_steps": "ValueError: invalid parameter: the ranks of comm were given different runs",
        "gather": "ValueError: invalid parameter: the ranks of comm were given different runs",
        "out_dir": "ValueError: invalid parameter: the ranks of comm were given different runs",
        "field_grid": "ValueError: invalid parameter: q_init",
        "phi_grid": "ValueError: invalid parameter: phi_init",
    }
    if case == "unwritable":
        assert [ok for ok, _ in outcomes] == [False] * COMM.size, outcomes
        assert outcomes[-1][1].startswith("FileNotFoundError"), outcomes
        assert all(text == "OSError: out_dir cannot be written in on another rank of comm"
                   for _, text in outcomes[:-1]), outcomes
    else:
        assert all(not ok and text.startswith(expected[case]) for ok, text in outcomes), outcomes
        assert len({text for _, text in outcomes}) == 1, outcomes
    assert os.listdir(shared) == []
