"""NumPy/SciPy references of the mesh kernels: Delaunay triangulation, the cotangent stiffness,
Poisson and free-slip Stokes solves, and the implicit Frank step of the confined run.

Vectorised over triangles and vertices with SciPy's sparse matrices and factorisations: what a
scientist would write instead of calling the library, compared value for value and timed side
by side with it.
"""

import math

import numpy as np
import scipy.sparse
import scipy.sparse.linalg
import scipy.spatial



# --------------------------------------------------------------------------
# Triangle meshes: Delaunay, stiffness, Poisson and Stokes
# --------------------------------------------------------------------------

def inside_polygon(points, outline, chunk=4096):
    """Even-odd ray test of each point against the closed polygon `outline`.

    An edge counts when exactly one endpoint lies strictly above the point and
    the crossing abscissa lies strictly to its right.
    """
    points = np.asarray(points, dtype=float)
    outline = np.asarray(outline, dtype=float)
    inside = np.zeros(len(points), dtype=bool)
    if len(outline) == 0:
        return inside
    x0, y0 = outline[:, 0], outline[:, 1]
    x1, y1 = np.roll(x0, -1), np.roll(y0, -1)
    for start in range(0, len(points), chunk):
        px = points[start:start + chunk, 0:1]
        py = points[start:start + chunk, 1:2]
        straddles = (y0 > py) != (y1 > py)
        with np.errstate(divide="ignore", invalid="ignore"):
            cross_x = x0 + (x1 - x0) * (py - y0) / (y1 - y0)
        hits = straddles & (cross_x > px)
        inside[start:start + chunk] = (np.count_nonzero(hits, axis=1) % 2) == 1
    return inside


def orient_ccw(vertices, triangles):
    """Swap the last two corners of every clockwise triangle."""
    t = np.array(triangles, dtype=np.int64).reshape(-1, 3)
    p0, p1, p2 = (vertices[t[:, k]] for k in range(3))
    cross = (p1[:, 0] - p0[:, 0]) * (p2[:, 1] - p0[:, 1]) - (p1[:, 1] - p0[:, 1]) * (p2[:, 0] - p0[:, 0])
    cw = cross < 0
    t[cw, 1], t[cw, 2] = t[cw, 2].copy(), t[cw, 1].copy()
    return t


def delaunay(points, outline=None):
    """Peer of the mesher's triangulation stage: scipy.spatial.Delaunay (Qhull).

    With `outline` (the wall polygon), only triangles whose centroid lies
    inside it are kept, as the mesher does; every triangle is returned
    counter-clockwise.  Triangle order differs from the library's, so compare
    triangle sets.
    """
    points = np.asarray(points, dtype=float)
    if len(points) < 3:
        return np.zeros((0, 3), dtype=np.int64)
    t = scipy.spatial.Delaunay(points).simplices.astype(np.int64)
    if outline is not None:
        t = t[inside_polygon(points[t].mean(axis=1), outline)]
    return orient_ccw(points, t)


def _unique_edges(triangles, n_vertices):
    """Undirected edges (lo, hi) of a triangle list and, per local edge, its edge index.

    Local edges are (1, 2), (2, 0), (0, 1): local edge k is opposite corner k.
    """
    t = triangles
    a = np.stack([t[:, 1], t[:, 2], t[:, 0]], axis=1).ravel()
    b = np.stack([t[:, 2], t[:, 0], t[:, 1]], axis=1).ravel()
    lo, hi = np.minimum(a, b), np.maximum(a, b)
    keys, local = np.unique(lo * n_vertices + hi, return_inverse=True)
    return keys // n_vertices, keys % n_vertices, local.reshape(-1, 3)


def cotangent_operators(vertices, triangles):
    """Stiffness and lumped mass of piecewise-linear elements.

    Returns (K, mass, edges): K the sparse symmetric stiffness with edge
    weights |sum of the cotangents of the angles facing the edge| / 2 (the
    circumcentric dual length over the edge length), mass one third of the
    area of every incident triangle, edges the (lo, hi) arrays.
    """
    v = np.asarray(vertices, dtype=float)[:, :2]
    t = np.asarray(triangles, dtype=np.int64)
    n = len(v)
    p0, p1, p2 = v[t[:, 0]], v[t[:, 1]], v[t[:, 2]]
    e01, e02, e12 = p1 - p0, p2 - p0, p2 - p1
    cross = e01[:, 0] * e02[:, 1] - e01[:, 1] * e02[:, 0]
    area = 0.5 * np.abs(cross)
    mass = np.bincount(t.ravel(), weights=np.repeat(area / 3.0, 3), minlength=n)

    # cot of the angle at each corner = (dot of its two edges) / |cross|
    with np.errstate(divide="ignore", invalid="ignore"):
        inv = np.where(np.abs(cross) > 1e-30, 1.0 / np.abs(cross), 0.0)
    cot = np.stack([np.einsum("ij,ij->i", e01, e02),
                    np.einsum("ij,ij->i", -e01, e12),
                    np.einsum("ij,ij->i", e02, e12)], axis=1) * inv[:, None]

    lo, hi, local = _unique_edges(t, n)
    w = 0.5 * np.abs(np.bincount(local.ravel(), weights=cot.ravel(), minlength=len(lo)))
    diag = np.bincount(lo, weights=w, minlength=n) + np.bincount(hi, weights=w, minlength=n)
    rows = np.concatenate([lo, hi, np.arange(n)])
    cols = np.concatenate([hi, lo, np.arange(n)])
    vals = np.concatenate([-w, -w, diag])
    k = scipy.sparse.csr_matrix((vals, (rows, cols)), shape=(n, n))
    return k, mass, (lo, hi)


def _factorise_spd(a):
    """Sparse LU with a symmetric ordering and diagonal pivots: Cholesky-like for SPD matrices."""
    return scipy.sparse.linalg.splu(a.tocsc(), permc_spec="MMD_AT_PLUS_A", diag_pivot_thresh=0.0,
                                    options={"SymmetricMode": True})


class MeshPoisson:
    """K u = -M f on the free vertices, u = 0 on the Dirichlet set, with a reusable factor.

    This is the discrete form of lap u = f with homogeneous Dirichlet data.
    """

    def __init__(self, vertices, triangles, dirichlet):
        self.k, self.mass, self.edges = cotangent_operators(vertices, triangles)
        n = len(self.mass)
        self.free = np.ones(n, dtype=bool)
        self.free[np.asarray(dirichlet, dtype=np.int64)] = False
        self.lu = _factorise_spd(self.k[self.free][:, self.free])

    def solve(self, f):
        u = np.zeros(len(self.mass))
        u[self.free] = self.lu.solve(-(self.mass * f)[self.free])
        return u


def poisson_solve(vertices, triangles, dirichlet, f):
    """Peer of the mesh Poisson solve, standalone: assembly, factorisation and solve.

    Solves K u = -M f (lap u = f) with u = 0 on `dirichlet`; K is the cotangent
    stiffness and M the lumped mass.
    """
    return MeshPoisson(vertices, triangles, dirichlet).solve(np.asarray(f, dtype=float))


def wall_vertex_list(vertices, triangles, n_boundary, wall_h=0.05):
    """The Stokes Dirichlet set of a confined run.

    The wall vertices, then every other vertex whose shortest incident edge is
    shorter than wall_h.
    """
    v = np.asarray(vertices, dtype=float)
    lo, hi, _ = _unique_edges(np.asarray(triangles, dtype=np.int64), len(v))
    length = np.hypot(*(v[hi] - v[lo]).T)
    h = np.full(len(v), np.inf)
    np.minimum.at(h, lo, length)
    np.minimum.at(h, hi, length)
    rest = np.flatnonzero((h > 0) & (h < wall_h))
    return np.concatenate([np.arange(n_boundary), rest[rest >= n_boundary]])


def _basis_gradients(v, t):
    """Gradients of the three linear hat functions per triangle, (n_t, 3, 2), and areas."""
    p0, p1, p2 = v[t[:, 0]], v[t[:, 1]], v[t[:, 2]]
    m = (p1[:, 0] - p0[:, 0]) * (p2[:, 1] - p0[:, 1]) - (p1[:, 1] - p0[:, 1]) * (p2[:, 0] - p0[:, 0])
    ok = np.abs(m) >= 1e-30
    with np.errstate(divide="ignore", invalid="ignore"):
        inv = np.where(ok, 1.0 / m, 0.0)
    g = np.stack([np.stack([p1[:, 1] - p2[:, 1], p2[:, 0] - p1[:, 0]], -1),
                  np.stack([p2[:, 1] - p0[:, 1], p0[:, 0] - p2[:, 0]], -1),
                  np.stack([p0[:, 1] - p1[:, 1], p1[:, 0] - p0[:, 0]], -1)], axis=1)
    return g * inv[:, None, None], np.where(ok, 0.5 * np.abs(m), 0.0)


def _vertex_average(t, per_triangle, area, n):
    """Average of per-triangle values at the vertices, each triangle weighing area/3.

    Returns (average, total weight); a vertex of no weight keeps the plain sum.
    """
    w = np.repeat(area / 3.0, 3)
    vals = per_triangle.reshape(len(t), -1)
    num = np.stack([np.bincount(t.ravel(), weights=w * np.repeat(c, 3), minlength=n) for c in vals.T], -1)
    den = np.bincount(t.ravel(), weights=w, minlength=n)
    with np.errstate(divide="ignore", invalid="ignore"):
        avg = np.where((den > 1e-30)[:, None], num / den[:, None], num)
    return avg.reshape((n,) + per_triangle.shape[1:]), den


def mesh_flow_freeslip(vertices, triangles, wall, qxx, qxy, zeta, eta, poisson=None):
    """Free-slip Stokes flow of the active stress sigma = -zeta Q on a planar mesh.

    Stream-function form: omega = Poisson(source), psi = Poisson(omega), both
    zero on `wall`; the source is -curl(div sigma) / eta from piecewise-linear
    interpolation, and u = (-d psi/dy, d psi/dx) from a least-squares vertex
    gradient over the incident edges, set to zero on `wall`.  Triangles must be
    counter-clockwise.  Pass a MeshPoisson built on `wall` to reuse its factor.
    Returns (velocity (n, 2), psi).
    """
    v = np.asarray(vertices, dtype=float)[:, :2]
    t = np.asarray(triangles, dtype=np.int64)
    n = len(v)
    if abs(zeta) < 1e-30 or abs(eta) < 1e-30:
        return np.zeros((n, 2)), np.zeros(n)
    poisson = MeshPoisson(v, t, wall) if poisson is None else poisson
    g, area = _basis_gradients(v, t)

    # Force: divergence of the interpolated stress, averaged to the vertices.
    sxx, sxy = (-zeta * np.asarray(qxx))[t], (-zeta * np.asarray(qxy))[t]
    f_tri = np.stack([(sxx * g[..., 0] + sxy * g[..., 1]).sum(1),
                      (sxy * g[..., 0] - sxx * g[..., 1]).sum(1)], -1)
    force, _ = _vertex_average(t, f_tri, area, n)

    # Source: curl of the interpolated force, averaged the same way, over -eta.
    fv = force[t]
    c_tri = (g[..., 0] * fv[..., 1] - g[..., 1] * fv[..., 0]).sum(1)
    curl, weight = _vertex_average(t, c_tri, area, n)
    source = np.where(weight > 1e-30, curl / -eta, curl)

    omega = poisson.solve(source)
    psi = poisson.solve(omega)

    # Least-squares gradient of psi from the edge slopes at each vertex.
    lo, hi = poisson.edges
    e = v[hi] - v[lo]
    length = np.hypot(e[:, 0], e[:, 1])
    ok = length > 1e-30
    lo, hi, e, length = lo[ok], hi[ok], e[ok], length[ok]
    tdir = e / length[:, None]
    slope = (psi[hi] - psi[lo]) / length

    def at_vertices(vals):
        return np.bincount(lo, weights=vals, minlength=n) + np.bincount(hi, weights=vals, minlength=n)

    # Normal equations: (sum t t^T) grad = sum slope t, per vertex.
    txx, txy, tyy = (at_vertices(tdir[:, 0] * tdir[:, 0]), at_vertices(tdir[:, 0] * tdir[:, 1]),
                     at_vertices(tdir[:, 1] * tdir[:, 1]))
    bx, by = at_vertices(slope * tdir[:, 0]), at_vertices(slope * tdir[:, 1])
    det = txx * tyy - txy * txy
    good = det >= 1e-30
    with np.errstate(divide="ignore", invalid="ignore"):
        gx = np.where(good, (tyy * bx - txy * by) / det, 0.0)
        gy = np.where(good, (txx * by - txy * bx) / det, 0.0)
    vel = np.stack([-gy, gx], -1)
    vel[np.asarray(wall, dtype=np.int64)] = 0.0
    return vel, psi


class ImplicitFrank:
    """Passive update of a confined field with the Frank term implicit.

    Q* = Q + dt beta Q with beta = -(a + 2c q2)/gamma, then (M + tau K) x = M Q*
    on the free vertices (tau = K_frank dt / gamma), the first n_boundary rows
    held at their given (anchored) values.  Each component is solved by
    scipy.sparse.linalg.cg with a Jacobi preconditioner, starting from Q, to a
    residual of cg_tol times the norm of the full right-hand side.  `consts`
    holds k_frank, a_landau, c_landau and gamma, as a confined run's params()
    reports them.  The operators are assembled once, in the constructor.
    """

    def __init__(self, vertices, triangles, n_boundary, consts, dt, cg_tol=1e-10):
        kmat, self.mass, _ = cotangent_operators(vertices, triangles)
        n = len(self.mass)
        self.free = np.ones(n, dtype=bool)
        self.free[:n_boundary] = False
        self.a, self.c, self.gamma = consts["a_landau"], consts["c_landau"], consts["gamma"]
        self.dt, self.cg_tol = dt, cg_tol
        tau = consts["k_frank"] * dt / self.gamma
        system = (scipy.sparse.diags(self.mass) + tau * kmat).tocsr()
        rows = system[self.free]
        self.a_ff = rows[:, self.free].tocsr()
        self.a_fb = rows[:, ~self.free].tocsr()
        self.jacobi = scipy.sparse.diags(1.0 / self.a_ff.diagonal())

    def step(self, qxx, qxy):
        """Return the updated (qxx, qxy)."""
        free, fixed = self.free, ~self.free
        q = np.stack([np.asarray(qxx, dtype=float), np.asarray(qxy, dtype=float)], -1)
        beta = -(self.a + 2.0 * self.c * (q[:, 0] ** 2 + q[:, 1] ** 2)) / self.gamma
        q_star = q + self.dt * beta[:, None] * q
        out = q.copy()
        for comp in range(2):
            b = self.mass * q_star[:, comp]
            b[fixed] = q[fixed, comp]
            atol = self.cg_tol * max(np.linalg.norm(b), 1e-300)
            rhs = b[free] - self.a_fb @ q[fixed, comp]
            x, _ = scipy.sparse.linalg.cg(self.a_ff, rhs, x0=q[free, comp], rtol=0.0, atol=atol,
                                          maxiter=2000, M=self.jacobi)
            out[free, comp] = x
        return out[:, 0], out[:, 1]


def implicit_frank_step(vertices, triangles, n_boundary, qxx, qxy, consts, dt, cg_tol=1e-10):
    """One passive update, standalone (assembly included); see ImplicitFrank."""
    return ImplicitFrank(vertices, triangles, n_boundary, consts, dt, cg_tol).step(qxx, qxy)
