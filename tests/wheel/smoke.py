"""Smoke runs of an installed wheel, in an environment that has only NumPy besides it.

Run by `scripts/wheel.sh --check` with nothing but that environment on PATH. Plain Python, no
pytest: the Quick start and one small run of each family, then a check that the FFTW the
process loaded is the copy inside the wheel, not a system library.
"""

import sys
import tempfile
from pathlib import Path

import numpy as np

import kestrane


def quick_start():
    p = kestrane.ActiveNematicParams.default_test()
    q0 = kestrane.QField2D.random_perturbation(p.nx, p.ny, p.dx, 0.001, 42)
    q, stats = kestrane.run_dry_active_nematic(q0, p, 200, 100)
    S = np.array(q.order_param()).reshape(p.nx, p.ny)
    assert len(stats) == 3 and np.isfinite(S).all()


def grid2d_flow_and_lipids():
    p = kestrane.ActiveNematicParams.default_test()
    p.nx = p.ny = 32
    q0 = kestrane.QField2D.random_perturbation(p.nx, p.ny, p.dx, 0.01, 1)
    q, _ = kestrane.run_active_nematic_hydro(q0, p, 20, 10)
    phi0 = kestrane.ScalarField2D.uniform(p.nx, p.ny, p.dx, 0.0)
    q, phi, _ = kestrane.run_bech(q0, phi0, p, 10, 5)
    assert np.isfinite(q.to_numpy()).all() and np.isfinite(phi.to_numpy()).all()


def grid3d(out):
    p = kestrane.ActiveNematicParams3D.default_test()
    p.nx = p.ny = p.nz = 12
    q0 = kestrane.QField3D.random_perturbation(p.nx, p.ny, p.nz, p.dx, 0.01, 3)
    (out / "dry").mkdir()
    (out / "bech").mkdir()
    q, stats = kestrane.run_dry_active_nematic_3d(q0, p, 20, 10, str(out / "dry"), True)
    phi0 = kestrane.ScalarField3D.zeros(p.nx, p.ny, p.nz, p.dx)
    q, phi, _ = kestrane.run_bech_3d(q0, phi0, p, 4, 2, str(out / "bech"), False)
    assert (out / "dry" / "stats.json").exists() and np.isfinite(q.q).all()


def braids():
    word = kestrane.BraidWord(3, [1, -2] * 4)
    assert abs(word.entropy() - 4 * np.log((3 + 5 ** 0.5) / 2)) < 1e-6  # [1, -2]: ln of the golden ratio squared


def confined():
    mesh = kestrane.confined_mesh(kestrane.PlaneCurve.epitrochoid(3, 0.5, 6.0), h_bulk=1.0)
    run = kestrane.ConfinedRun(mesh, 4.0, 1.0, 2)
    run.step(3)
    assert np.isfinite(run.velocity).all()


def surfaces():
    try:
        import kestrane_surfaces
    except ImportError:
        return "not in this wheel"
    mesh = kestrane_surfaces.SurfaceMesh.icosphere(1.0, 2)
    run = kestrane_surfaces.SurfaceRun(mesh, 0.5, 0.1)
    run.step(3)
    assert mesh.euler_characteristic == 2 and run.defects()[:, 3].sum() == 2


def fftw_is_the_bundled_one():
    maps = Path("/proc/self/maps")
    if not maps.exists():
        return "no /proc here"
    loaded = {line.split()[-1] for line in maps.read_text().splitlines() if "libfftw3" in line}
    inside = Path(kestrane.__file__).resolve().parent
    stray = [path for path in loaded if not Path(path).resolve().is_relative_to(inside)]
    assert loaded and not stray, f"FFTW loaded from outside the wheel: {sorted(loaded)}"
    return ", ".join(sorted(Path(path).name for path in loaded))


def main():
    with tempfile.TemporaryDirectory() as tmp:
        checks = [("Quick start", quick_start), ("2D flow and lipids", grid2d_flow_and_lipids),
                  ("3D dry and coupled runs", lambda: grid3d(Path(tmp))), ("braids", braids),
                  ("confined mesh and run", confined), ("surfaces", surfaces),
                  ("FFTW inside the wheel", fftw_is_the_bundled_one)]
        for name, check in checks:
            note = check()
            print(f"  {name}: ok" + (f" ({note})" if note else ""), flush=True)
    print(f"kestrane {kestrane.__version__} from {kestrane.__file__}: smoke runs passed")


if __name__ == "__main__":
    sys.exit(main())
