"""An independent finite-element solution of a confined run's Stokes problem on the run's own
triangles (scikit-fem), for the flow tests and the convergence bench: the active stress -zeta Q
of the vertex field, solved with Taylor-Hood elements for the no-slip wall and as two
quadratic-element Poisson problems (vorticity, stream function) for the free-slip wall."""

import numpy as np
from skfem import (ElementTriP1, ElementTriP2, ElementVector, Basis, BilinearForm, LinearForm,
                   MeshTri, asm, bmat, condense, solve)
from skfem.helpers import ddot, div, dot, grad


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


@LinearForm
def vorticity_form(v, w):
    # Laplacian psi = omega = d uy/dx - d ux/dy, against v once integrated by parts.
    return -(w.u.grad[1][0] - w.u.grad[0][1]) * v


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
    """Vertex velocities (n, 2) and stream function (n,) of the finite-element solution for the
    stress -zeta Q, with velocity (-dpsi/dy, dpsi/dx) and psi = 0 on the wall."""
    m = MeshTri(mesh.vertices.T.copy(), mesh.triangles.T.copy())
    p1 = Basis(m, ElementTriP1(), intorder=4)
    stress = dict(sxx=p1.interpolate(-params["zeta"] * q[:, 0]), sxy=p1.interpolate(-params["zeta"] * q[:, 1]))
    eta = params["eta"]
    b2 = Basis(m, ElementTriP2(), intorder=4)
    stiffness, mass_matrix = asm(laplace, b2), asm(mass, b2)
    wall_dofs = b2.get_dofs().all()
    vertex = b2.nodal_dofs[0]
    if wall == "noslip":
        ub = Basis(m, ElementVector(ElementTriP2()), intorder=4)
        divergence_matrix = asm(divergence, ub, p1)
        system = bmat([[asm(viscous, ub, eta=eta), -divergence_matrix.T], [-divergence_matrix, None]], "csr")
        rhs = np.concatenate([asm(force_form, ub, **stress), np.zeros(p1.N)])
        # u = 0 on the wall; the pressure's constant fixed at its first degree of freedom.
        x = solve(*condense(system, rhs, D=np.concatenate([ub.get_dofs().all(), [ub.N]])))
        u = x[:ub.N]
        psi = solve(*condense(stiffness, asm(vorticity_form, b2, u=ub.interpolate(u)), D=wall_dofs))
        return np.stack([u[ub.nodal_dofs[0]], u[ub.nodal_dofs[1]]], 1), psi[vertex]
    omega = solve(*condense(stiffness, asm(curl_form, b2, eta=eta, **stress), D=wall_dofs))
    psi = solve(*condense(stiffness, -mass_matrix @ omega, D=wall_dofs))
    # grad psi projected on the continuous quadratic elements, read at the vertices.
    g = b2.interpolate(psi).grad
    gx = solve(mass_matrix, asm(LinearForm(lambda v, w: w.g[0] * v), b2, g=g))
    gy = solve(mass_matrix, asm(LinearForm(lambda v, w: w.g[1] * v), b2, g=g))
    return np.stack([-gy[vertex], gx[vertex]], 1), psi[vertex]


def vertex_weights(mesh):
    """The lumped mass of each vertex: a third of the area of its triangles."""
    v, t = mesh.vertices, mesh.triangles
    e1, e2 = v[t[:, 1]] - v[t[:, 0]], v[t[:, 2]] - v[t[:, 0]]
    weight = np.zeros(len(v))
    np.add.at(weight, t.ravel(), np.repeat(np.abs(e1[:, 0] * e2[:, 1] - e1[:, 1] * e2[:, 0]) / 6, 3))
    return weight


def relative_error(mesh, u, reference):
    """Mass-weighted relative L2 over the interior vertices (the run holds the wall's at rest
    for either wall, where a free-slip fluid slides); u and reference are (n, k) or (n,)."""
    weight = vertex_weights(mesh)
    inner = np.arange(len(weight)) >= mesh.n_boundary
    d = np.atleast_2d(((u - reference) ** 2).T).sum(0)
    r = np.atleast_2d((reference ** 2).T).sum(0)
    return np.sqrt((weight[inner] * d[inner]).sum() / (weight[inner] * r[inner]).sum())
