"""The 3D runs of kestrane on MPI ranks (use with mpi4py)."""

import os
from collections.abc import Callable

from mpi4py import MPI

from kestrane import ActiveNematicParams3D, BechStats3D, QField3D, ScalarField3D, SnapStats3D

_Progress = Callable[[int, int], object] | bool | None
# A path names a .npy file of the field, each rank reading only its own planes of it.
_Path = str | bytes | os.PathLike[str] | os.PathLike[bytes]

def run_dry_active_nematic_3d(
    q_init: QField3D | _Path,
    params: ActiveNematicParams3D,
    n_steps: int,
    snap_every: int,
    out_dir: str,
    track_defects: bool,
    comm: MPI.Comm,
    start_step: int = 0,
    progress: _Progress = None,
    gather: bool = True,
    seed: int | None = None,
) -> tuple[QField3D | None, list[SnapStats3D]]: ...
def run_bech_3d(
    q_init: QField3D | _Path,
    phi_init: ScalarField3D | _Path,
    params: ActiveNematicParams3D,
    n_steps: int,
    snap_every: int,
    out_dir: str,
    track_defects: bool,
    comm: MPI.Comm,
    start_step: int = 0,
    progress: _Progress = None,
    gather: bool = True,
    seed: int | None = None,
) -> tuple[QField3D | None, ScalarField3D | None, list[BechStats3D]]: ...
def _comm_times() -> dict[str, float | int]: ...
