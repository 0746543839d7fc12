"""Convergence of a confined run's flow: the stream function and the velocity against an
independent finite-element solution of the same Stokes problem on the same triangles
(scikit-fem: Taylor-Hood for no slip, quadratic elements for free slip), for both walls on a
disc and on two concave walls (a rounded cardioid and nephroid), at three element sizes.

The field is the wall's anchoring carried inward harmonically, plus a twisted texture that
vanishes at the wall, so it meets the anchors without a jump. Errors are relative: L2 with the
lumped mass over the interior vertices, and the largest vertex error over the largest value.
Orders are from successive meshes, with h taken as 1 / sqrt(vertices).

    python3 bench/confined_flow_orders.py            # a few minutes
"""

import sys
from pathlib import Path

import numpy as np
from skfem import Basis, ElementTriP1, MeshTri, asm, condense, solve

import kestrane

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python"))
from fem_stokes import fem_flow, laplace, mass, relative_error  # noqa: E402

WALLS = {  # (q, d, r) of PlaneCurve.epitrochoid
    "disc": (1.0, 1.0, 1.0),
    "cardioid": (1.5, 0.7, 1.0),
    "nephroid": (2.0, 0.7, 1.0),
}
SIZES = [0.1, 0.05, 0.025, 0.0125]


def texture(mesh):
    m = MeshTri(mesh.vertices.T.copy(), mesh.triangles.T.copy())
    p1 = Basis(m, ElementTriP1())
    k = asm(laplace, p1)
    nb = mesh.n_boundary
    wall = np.arange(nb)
    anchors = np.asarray(mesh.anchoring_q(1.0, np.sqrt(2.0)))
    q = np.zeros((mesh.n_vertices, 2))
    for c in range(2):
        x = np.zeros(mesh.n_vertices)
        x[wall] = anchors[:, c]
        q[:, c] = solve(*condense(k, np.zeros(mesh.n_vertices), x=x, D=wall))
    bubble = solve(*condense(k, asm(mass, p1) @ np.ones(mesh.n_vertices), D=wall))
    bubble /= np.abs(bubble).max()
    x, y = mesh.vertices[:, 0], mesh.vertices[:, 1]
    phi = 1.3 * x + 0.4 * y * y
    return q + 0.7 * bubble[:, None] * np.stack([np.cos(2 * phi), np.sin(2 * phi)], 1)


def max_error(mesh, u, reference):
    inner = np.arange(mesh.n_vertices) >= mesh.n_boundary
    d = np.abs(u - reference).reshape(mesh.n_vertices, -1).max(1)
    return d[inner].max() / np.abs(reference).max()


def main():
    print("wall, condition, vertices, psi L2, psi max, velocity L2, velocity max")
    orders = []
    for name, shape in WALLS.items():
        meshes = [kestrane.confined_mesh(kestrane.PlaneCurve.epitrochoid(*shape), h_bulk=h, h_min=h / 2)
                  for h in SIZES]
        for condition in ("noslip", "freeslip"):
            rows = []
            for mesh in meshes:
                run = kestrane.ConfinedRun(mesh, 10.0, 1.0, 8, wall=condition, wall_h=0.0, full_stress=False,
                                           stokes_tol=1e-12)
                run.set_q(texture(mesh))
                u_ref, psi_ref = fem_flow(mesh, run.q, run.params(), condition)
                u, psi = run.velocity, run.stream_function
                row = [relative_error(mesh, psi, psi_ref), max_error(mesh, psi, psi_ref),
                       relative_error(mesh, u, u_ref), max_error(mesh, u, u_ref)]
                rows.append((mesh.n_vertices, row))
                print(f"{name}, {condition}, {mesh.n_vertices}, " + ", ".join(f"{e:.3e}" for e in row))
            for (n1, e1), (n2, e2) in zip(rows, rows[1:]):
                rate = [2 * np.log(a / b) / np.log(n2 / n1) for a, b in zip(e1, e2)]
                orders.append((name, condition, n1, n2, rate))
    print()
    print("wall, condition, vertices, order: psi L2, psi max, velocity L2, velocity max")
    for name, condition, n1, n2, rate in orders:
        print(f"{name}, {condition}, {n1}->{n2}, " + ", ".join(f"{r:.2f}" for r in rate))


if __name__ == "__main__":
    main()
