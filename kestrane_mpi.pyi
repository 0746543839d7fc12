"""The 3D runs of kestrane on MPI ranks (use with mpi4py)."""

from typing import Any

from kestrane import ActiveNematicParams3D, BechStats3D, QField3D, ScalarField3D, SnapStats3D

def run_dry_active_nematic_3d(
    q_init: QField3D,
    params: ActiveNematicParams3D,
    n_steps: int,
    snap_every: int,
    out_dir: str,
    track_defects: bool,
    comm: Any,
    start_step: int = 0,
) -> tuple[QField3D | None, list[SnapStats3D]]: ...
def run_bech_3d(
    q_init: QField3D,
    phi_init: ScalarField3D,
    params: ActiveNematicParams3D,
    n_steps: int,
    snap_every: int,
    out_dir: str,
    track_defects: bool,
    comm: Any,
    start_step: int = 0,
) -> tuple[QField3D | None, ScalarField3D | None, list[BechStats3D]]: ...
