"""Outputs of the step kernels and the mesher, to check that a change to a kernel keeps every bit.

  python3 bench/kernel_outputs.py dump OUT.npz [--quick]   outputs of the kestrane on sys.path
  python3 bench/kernel_outputs.py compare A.npz B.npz      bit for bit, case by case

Run `dump` once with the build before the change and once with the build after (PYTHONPATH set
to each build directory), then `compare`. The cases cover odd grid sizes and sizes that are not
multiples of any vector width, every optional term of each step (cubic term, rotating fields,
noise, activity map, powers of two and other spacings), and meshes of several walls and seeds.
"""

import argparse
import sys
import tempfile
from pathlib import Path

import numpy as np

import kestrane as K

GRIDS_3D = [(2, 2, 2), (2, 3, 2), (3, 2, 5), (4, 4, 3), (5, 6, 7), (8, 8, 8), (9, 11, 13),
            (7, 3, 17), (16, 16, 16), (12, 10, 23), (24, 20, 33), (2, 2, 64),
            # rows long enough that the dry step walks them in bands of y narrower than ny
            (3, 7, 1100)]
GRIDS_2D = [(2, 2), (2, 5), (3, 2), (5, 3), (9, 7), (16, 12), (33, 17), (31, 64), (64, 64),
            (128, 96)]

NAMES_3D = ("nx ny nz dx dt k_r gamma_r zeta_eff eta a_landau c_landau b_landau lambda_ k_l "
            "gamma_l xi_l chi_ms kappa_ch a_ch b_ch m_l chi_a b0 omega_b noise_amp epsilon_a e0 "
            "omega_e").split()
NAMES_2D = ("nx ny dx dt k_r gamma_r zeta_eff eta a_landau c_landau lambda_ k_l gamma_l xi_l "
            "noise_amp chi_ms kappa_ch a_ch b_ch m_l").split()

# Parameter variants: each switches on terms the default set leaves out.
VARIANTS_3D = {
    "plain": {},
    "cubic": dict(b_landau=0.7, dx=0.7),
    "fields": dict(chi_a=0.4, b0=1.2, omega_b=3.0, epsilon_a=0.3, e0=0.8, omega_e=1.5, dx=0.5),
    "noise": dict(noise_amp=0.3, b_landau=-0.4, lambda_=0.3),
}
VARIANTS_2D = {
    "plain": {},
    "dx": dict(dx=0.7, lambda_=0.3),
    "pow2": dict(dx=0.5, noise_amp=0.2),
    "zeta": dict(zeta_eff=3.1, lambda_=-0.4),
}


def params_3d(shape, changes):
    base = K.ActiveNematicParams3D.default_test()
    values = {name: getattr(base, name, None) for name in NAMES_3D}
    values.update(epsilon_a=0.0, e0=0.0, omega_e=0.0)
    values.update(nx=shape[0], ny=shape[1], nz=shape[2])
    values.update(changes)
    return K.ActiveNematicParams3D(**values)


def params_2d(shape, changes):
    base = K.ActiveNematicParams.default_test()
    values = {name: getattr(base, name) for name in NAMES_2D}
    values.update(nx=shape[0], ny=shape[1])
    values.update(changes)
    return K.ActiveNematicParams(**values)


def cases_3d(out, quick):
    rng = np.random.default_rng(3)
    grids = GRIDS_3D[:6] if quick else GRIDS_3D
    with tempfile.TemporaryDirectory() as tmp:
        for shape in grids:
            for name, changes in VARIANTS_3D.items():
                p = params_3d(shape, changes)
                q = rng.uniform(-0.3, 0.3, shape + (5,))
                phi = rng.uniform(-0.5, 0.5, shape)
                lq = K.QField3D.from_numpy(q.reshape(-1, 5).copy(), *shape, p.dx)
                lphi = K.ScalarField3D.from_numpy(phi.reshape(-1).copy(), *shape, p.dx)
                key = "x".join(map(str, shape)) + "_" + name
                out[f"dry3d_{key}"] = K.run_dry_active_nematic_3d(lq, p, 3, 0, tmp, False)[0].q
                steps = 2
                q_end, phi_end, _ = K.run_bech_3d(lq, lphi, p, steps, steps, tmp, False)
                out[f"bech3d_q_{key}"] = q_end.q
                out[f"bech3d_phi_{key}"] = phi_end.phi
                out[f"bech3d_vel_{key}"] = np.load(Path(tmp) / f"vel_{steps - 1:06}.npy")


def cases_2d(out, quick):
    rng = np.random.default_rng(5)
    grids = GRIDS_2D[:6] if quick else GRIDS_2D
    for shape in grids:
        for name, changes in VARIANTS_2D.items():
            p = params_2d(shape, changes)
            q = rng.uniform(-0.3, 0.3, shape + (2,))
            phi = rng.uniform(-0.5, 0.5, shape)
            lq = K.QField2D.from_numpy(q.reshape(-1, 2).copy(), *shape, p.dx)
            lphi = K.ScalarField2D.from_numpy(phi.reshape(-1).copy(), *shape, p.dx)
            key = "x".join(map(str, shape)) + "_" + name
            out[f"stokes2d_{key}"] = K.stokes_solve(lq, p).to_numpy()
            out[f"hydro2d_{key}"] = K.run_active_nematic_hydro(lq, p, 3, 0)[0].to_numpy()
            q_end, phi_end, _ = K.run_bech(lq, lphi, p, 2, 0)
            out[f"bech2d_q_{key}"] = q_end.to_numpy()
            out[f"bech2d_phi_{key}"] = phi_end.to_numpy()
            # The activity map in place of the scalar activity.
            p.zeta_field = rng.uniform(0.5, 2.5, shape[0] * shape[1])
            out[f"stokes2d_map_{key}"] = K.stokes_solve(lq, p).to_numpy()
            out[f"hydro2d_map_{key}"] = K.run_active_nematic_hydro(lq, p, 2, 0)[0].to_numpy()


MESHES = [
    ("nephroid", (2.0, 0.85, 60.0), dict(h_bulk=3.0, h_min=0.75)),
    ("nephroid_s7", (2.0, 0.85, 60.0), dict(h_bulk=2.0, h_min=0.5, seed=7)),
    ("nephroid_12k", (2.0, 0.85, 60.0), dict(h_bulk=0.8, h_min=0.2, smooth_passes=0)),
    ("circle", (1.0, 0.5, 10.0), dict(h_bulk=0.9, h_min=0.3, seed=3)),
    ("trefoil_cusps", (3.0, 0.99, 40.0), dict(h_bulk=2.0, h_min=0.2, cusp_edge=0.5, seed=11)),
    ("tiny", (2.0, 0.85, 1.0), dict(h_bulk=0.4, h_min=0.1)),
]


def cases_mesh(out, quick):
    for name, wall, kwargs in MESHES[:3] if quick else MESHES:
        mesh = K.confined_mesh(K.PlaneCurve.epitrochoid(*wall), **kwargs)
        out[f"mesh_v_{name}"] = mesh.vertices
        out[f"mesh_t_{name}"] = mesh.triangles
    ellipse = lambda u: (9.0 * np.cos(u), 5.0 * np.sin(u))  # noqa: E731
    mesh = K.confined_mesh(K.PlaneCurve.from_callable(ellipse), h_bulk=0.7, h_min=0.2, seed=5)
    out["mesh_v_ellipse"] = mesh.vertices
    out["mesh_t_ellipse"] = mesh.triangles


def dump(path, quick):
    out = {}
    cases_3d(out, quick)
    cases_2d(out, quick)
    cases_mesh(out, quick)
    np.savez(path, **out)
    print(f"{len(out)} arrays from {K.__file__} into {path}")


def same_bits(x, y):
    """Equal bytes value by value; a NaN matches any NaN (its sign and payload follow whichever
    operand the processor passes on, and compilers order commutative operands freely)."""
    if x.shape != y.shape or x.dtype != y.dtype:
        return False
    if x.dtype.kind != "f":
        return x.tobytes() == y.tobytes()
    nx, ny = np.isnan(x), np.isnan(y)
    return np.array_equal(nx, ny) and x[~nx].tobytes() == y[~ny].tobytes()


def compare(a_path, b_path):
    a, b = np.load(a_path), np.load(b_path)
    names = sorted(set(a.files) | set(b.files))
    differ = [n for n in names if n not in a.files or n not in b.files or not same_bits(a[n], b[n])]
    for n in differ:
        print(f"differs: {n}")
    print(f"{len(names) - len(differ)} of {len(names)} arrays bit-identical")
    return 1 if differ else 0


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="command", required=True)
    d = sub.add_parser("dump")
    d.add_argument("out")
    d.add_argument("--quick", action="store_true")
    c = sub.add_parser("compare")
    c.add_argument("a")
    c.add_argument("b")
    args = ap.parse_args()
    if args.command == "dump":
        dump(args.out, args.quick)
        return 0
    return compare(args.a, args.b)


if __name__ == "__main__":
    sys.exit(main())
