"""The confined run's flow against an independent finite-element solution of the same Stokes
problem on the same triangles (scikit-fem): the run's active stress from a smooth texture that
meets the wall's anchoring, solved with Taylor-Hood elements for the no-slip wall and as two
quadratic-element Poisson problems (vorticity, stream function) for the free-slip wall."""

import numpy as np
import pytest

import kestrane

skfem = pytest.importorskip("skfem")
from skfem import (ElementTriP1, ElementTriP2, ElementVector, Basis, BilinearForm,  # noqa: E402
                   LinearForm, MeshTri, asm, bmat, condense, solve)
from skfem.helpers import ddot, div, dot, grad  # noqa: E402


def disc(h):
    return kestrane.confined_mesh(kestrane.PlaneCurve.epitrochoid(1.0, 1.0, 1.0), h_bulk=h, h_min=h / 2)


def texture(v):
    """Tangential at the wall with the anchoring's magnitude, so it meets the anchors without a
    jump (a jump is a force layer one element thick, resolved differently by any two methods);
    smooth everywhere (magnitude r^2 through the centre) and twisted inside."""
    x, y = v[:, 0], v[:, 1]
    r2 = x * x + y * y
    theta = np.arctan2(y, x) - np.pi / 2 + 0.8 * (1 - r2) * (x + 0.5 * y * y)
    return np.sqrt(2.0) / 2 * r2[:, None] * np.stack([np.cos(2 * theta), np.sin(2 * theta)], 1)


def run_flow(mesh, wall):
    run = kestrane.ConfinedRun(mesh, 10.0, 1.0, 8, wall=wall, wall_h=0.0, full_stress=False, stokes_tol=1e-12)
    run.set_q(texture(mesh.vertices))
    np.testing.assert_allclose(run.q, texture(mesh.vertices), atol=1e-12)  # the anchors change nothing
    return run.q, run.velocity, run.params()


def force(w):
    """div sigma of the linearly interpolated stress, constant on each triangle."""
    return w.sxx.grad[0] + w.sxy.grad[1], w.sxy.grad[0] - w.sxx.grad[1]


@LinearForm
def force_form(v, w):
    fx, fy = force(w)
    return fx * v[0] + fy * v[1]


@LinearForm
def curl_form(v, w):
    # The vorticity equation's right-hand side, curl f / eta against v, once integrated by parts.
    fx, fy = force(w)
    return (fx * grad(v)[1] - fy * grad(v)[0]) / w.eta


@BilinearForm
def laplace(u, v, w):
    return dot(grad(u), grad(v))


@BilinearForm
def mass(u, v, w):
    return u * v


@BilinearForm
def viscous(u, v, w):
    return w.eta * ddot(grad(u), grad(v))


@BilinearForm
def divergence(u, q, w):
    return div(u) * q


def fem_flow(mesh, q, params, wall):
    """Vertex velocities of the finite-element solution for the stress -zeta Q."""
    m = MeshTri(mesh.vertices.T.copy(), mesh.triangles.T.copy())
    p1 = Basis(m, ElementTriP1(), intorder=4)
    stress = dict(sxx=p1.interpolate(-params["zeta"] * q[:, 0]), sxy=p1.interpolate(-params["zeta"] * q[:, 1]))
    eta = params["eta"]
    if wall == "noslip":
        ub = Basis(m, ElementVector(ElementTriP2()), intorder=4)
        divergence_matrix = asm(divergence, ub, p1)
        system = bmat([[asm(viscous, ub, eta=eta), -divergence_matrix.T], [-divergence_matrix, None]], "csr")
        rhs = np.concatenate([asm(force_form, ub, **stress), np.zeros(p1.N)])
        # u = 0 on the wall; the pressure's constant fixed at its first degree of freedom.
        x = solve(*condense(system, rhs, D=np.concatenate([ub.get_dofs().all(), [ub.N]])))
        return np.stack([x[ub.nodal_dofs[0]], x[ub.nodal_dofs[1]]], 1)
    b2 = Basis(m, ElementTriP2(), intorder=4)
    stiffness, mass_matrix = asm(laplace, b2), asm(mass, b2)
    wall_dofs = b2.get_dofs().all()
    omega = solve(*condense(stiffness, asm(curl_form, b2, eta=eta, **stress), D=wall_dofs))
    psi = solve(*condense(stiffness, -mass_matrix @ omega, D=wall_dofs))
    # grad psi projected on the continuous quadratic elements, read at the vertices.
    g = b2.interpolate(psi).grad
    gx = solve(mass_matrix, asm(LinearForm(lambda v, w: w.g[0] * v), b2, g=g))
    gy = solve(mass_matrix, asm(LinearForm(lambda v, w: w.g[1] * v), b2, g=g))
    vertex = b2.nodal_dofs[0]
    return np.stack([-gy[vertex], gx[vertex]], 1)


def relative_error(mesh, u, reference):
    """Mass-weighted relative L2 over the interior vertices (the run holds the wall's at rest
    for either wall, where a free-slip fluid slides)."""
    v, t = mesh.vertices, mesh.triangles
    e1, e2 = v[t[:, 1]] - v[t[:, 0]], v[t[:, 2]] - v[t[:, 0]]
    weight = np.zeros(len(v))
    np.add.at(weight, t.ravel(), np.repeat(np.abs(e1[:, 0] * e2[:, 1] - e1[:, 1] * e2[:, 0]) / 6, 3))
    inner = np.arange(len(v)) >= mesh.n_boundary
    d = ((u - reference)[inner] ** 2).sum(1)
    return np.sqrt((weight[inner] * d).sum() / (weight[inner] * (reference[inner] ** 2).sum(1)).sum())


@pytest.fixture(scope="module")
def discs():
    return [disc(0.1), disc(0.05)]  # about 335 and 1320 vertices


# Measured (relative error at 335 / 1320 / 5270 vertices): no slip 0.154 / 0.047 / 0.013 and
# free slip 0.141 / 0.043 / 0.012; a one-sided slope condition at the wall gave 0.142 / 0.067 /
# 0.039 for no slip, first order.
@pytest.mark.parametrize("wall", ["noslip", "freeslip"])
def test_both_walls_converge_to_the_finite_element_flow(discs, wall):
    errors = []
    for mesh in discs:
        q, u, params = run_flow(mesh, wall)
        errors.append(relative_error(mesh, u, fem_flow(mesh, q, params, wall)))
    coarse, fine = errors
    assert fine < 0.06
    # Halving the element size: a second-order method gains 4x, a first-order one 2x.
    assert coarse / fine > 2.8, errors
