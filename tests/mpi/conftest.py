"""The MPI tests run on every rank of mpi4py's COMM_WORLD: plain pytest gives one rank,
`mpirun -np N python -m pytest tests/mpi` gives N. Every test makes the same collective calls
on every rank and asserts only after its last one, so a failure on one rank does not leave
the others waiting."""

import shutil
import tempfile

import pytest

MPI = pytest.importorskip("mpi4py.MPI")
kestrane_mpi = pytest.importorskip("kestrane_mpi")

COMM = MPI.COMM_WORLD


def _made_by_rank_0():
    path = tempfile.mkdtemp(prefix="kestrane-mpi-") if COMM.rank == 0 else None
    return COMM.bcast(path, root=0)


@pytest.fixture
def shared_dir():
    """A directory every rank writes into (made by rank 0), and one of this rank's own for
    the single-process runs it compares with."""
    path = _made_by_rank_0()
    own = tempfile.mkdtemp(prefix=f"kestrane-mpi-{COMM.rank}-")
    yield path, own
    COMM.Barrier()
    if COMM.rank == 0:
        _remove(path)
    _remove(own)


@pytest.fixture
def input_dir():
    """A directory every rank reads from, for the files runs start from."""
    path = _made_by_rank_0()
    yield path
    COMM.Barrier()
    if COMM.rank == 0:
        _remove(path)


def _remove(path):
    shutil.rmtree(path)
