/*
 * Assembles everything a run needs on one surface into a heap-held domain that is then shared
 * read-only. This covers the DEC operators, cotangent stiffness and lumped mass, the connection,
 * the spin-2 connection stiffness and per-vertex Gaussian curvature. It also holds least-squares
 * gradient data for each vertex ring and per-triangle areas, normals and linear basis gradients.
 * make_surface_domain builds these in order, because the spin stiffness, curvature and gradient
 * data all read the connection and the star operators. spin_gradient, in_frame and from_frame then
 * work in the per-vertex frames e1, e2 that the connection fixed.
 */
#include "surface/surface_domain.hpp"

#include <cmath>

#include "core/error.hpp"

namespace kestrane {

namespace {


}  // namespace

SparseMatrix spin_connection_stiffness(const SurfaceComplex& mesh, const SurfaceConnection& connection,
                                       const std::vector<double>& star1, int spin) {
    std::vector<Eigen::Triplet<double>> triplets;
    // Each edge adds twelve entries: four diagonal ones and two 2 by 2 off-diagonal blocks.
    triplets.reserve(12 * mesh.n_edges());
    const double s = static_cast<double>(spin);
    for (std::size_t e = 0; e < mesh.n_edges(); ++e) {
        const auto i = static_cast<Eigen::Index>(mesh.edges[e][0]);
        const auto j = static_cast<Eigen::Index>(mesh.edges[e][1]);
        const double w = star1[e];
        // Row i takes q_j carried from j to i: angle rho_ji = -rho_ij.
        const double a = -w * std::cos(-s * connection.transport[e]);
        const double b = -w * std::sin(-s * connection.transport[e]);
        for (Eigen::Index d = 0; d < 2; ++d) {
            // setFromTriplets sums duplicate triplets, so each vertex's diagonal collects w from
            // every edge it lies on.
            triplets.emplace_back(2 * i + d, 2 * i + d, w);
            triplets.emplace_back(2 * j + d, 2 * j + d, w);
        }
        // (a + ib) in row i, column j; its conjugate in row j, column i.
        triplets.emplace_back(2 * i, 2 * j, a);
        // With the line above, the block [[a, -b], [b, a]] multiplies the (Re, Im) pair of q_j by
        // a + ib; the rows of j use [[a, b], [-b, a]], the conjugate.
        triplets.emplace_back(2 * i, 2 * j + 1, -b);
        triplets.emplace_back(2 * i + 1, 2 * j, b);
        triplets.emplace_back(2 * i + 1, 2 * j + 1, a);
        triplets.emplace_back(2 * j, 2 * i, a);
        triplets.emplace_back(2 * j, 2 * i + 1, b);
        triplets.emplace_back(2 * j + 1, 2 * i, -b);
        triplets.emplace_back(2 * j + 1, 2 * i + 1, a);
    }
    // Each vertex owns two consecutive indices: 2v for the real part and 2v + 1 for the imaginary
    // part.
    const auto n = static_cast<Eigen::Index>(2 * mesh.n_vertices());
    SparseMatrix m(n, n);
    m.setFromTriplets(triplets.begin(), triplets.end());
    return m;
}

SharedSurface make_surface_domain(const SurfaceMesh& mesh) {
    auto d = std::make_shared<SurfaceDomain>();
    // The mesh is copied into the domain and m refers to that copy, so everything built below is
    // tied to the domain's own data.
    d->mesh = mesh;
    const SurfaceComplex& m = d->mesh.complex;
    auto ops = assemble_surface_operators(m);
    // A failure to assemble the operators aborts the construction.
    if (!ops.ok()) internal_failure("surface operators: " + ops.error().message());
    d->operators = std::move(ops.value());
    d->mass = d->operators.star0;
    d->stiffness = surface_stiffness(m, d->operators.star1);
    d->connection = build_connection(m);
    d->spin2_stiffness = spin_connection_stiffness(m, d->connection, d->operators.star1, 2);
    const std::size_t nv = m.n_vertices();
    d->gaussian_curvature.resize(nv);
    // Angle defect per unit vertex area, so a vertex in a flat region has defect 0 and curvature
    // 0.
    for (std::size_t v = 0; v < nv; ++v) d->gaussian_curvature[v] = d->connection.angle_defect[v] / d->mass[v];

    d->ring_edges.assign(nv, {});
    d->ring_offsets.assign(nv, {});
    d->gradient_inverse.resize(nv);
    for (std::size_t v = 0; v < nv; ++v) {
        double n00 = 0.0, n01 = 0.0, n11 = 0.0;
        for (std::size_t e : m.vertex_edges[v]) {
            const std::size_t other = m.edges[e][0] == v ? m.edges[e][1] : m.edges[e][0];
            const Point3 x = minus(m.vertices[other], m.vertices[v]);
            const double len = std::sqrt(dot(x, x));
            const double theta = direction_from(d->connection, m, e, v);
            // The neighbour's offset as a 2-vector in v's frame, using the true edge length but
            // the rescaled direction rather than the true angle.
            const std::array<double, 2> off = {len * std::cos(theta), len * std::sin(theta)};
            d->ring_edges[v].push_back(e);
            d->ring_offsets[v].push_back(off);
            n00 += off[0] * off[0];
            n01 += off[0] * off[1];
            n11 += off[1] * off[1];
        }
        const double det = n00 * n11 - n01 * n01;
        d->gradient_inverse[v] = det > 0.0 ? std::array<double, 4>{n11 / det, -n01 / det, -n01 / det, n00 / det}
                                           : std::array<double, 4>{0.0, 0.0, 0.0, 0.0};
    }

    const std::size_t nt = m.n_triangles();
    d->triangle_area.resize(nt);
    d->triangle_normal.resize(nt);
    d->basis_gradients.resize(nt);
    for (std::size_t t = 0; t < nt; ++t) {
        const auto& tri = m.triangles[t];
        const Point3 c = cross(minus(m.vertices[tri[1]], m.vertices[tri[0]]), minus(m.vertices[tri[2]], m.vertices[tri[0]]));
        const double twice = std::sqrt(dot(c, c));
        d->triangle_area[t] = 0.5 * twice;
        // twice equals 2A, so dividing c by it gives the unit normal.
        const Point3 n = {c[0] / twice, c[1] / twice, c[2] / twice};
        d->triangle_normal[t] = n;
        for (int k = 0; k < 3; ++k) {
            // n x (opposite edge, counter-clockwise) / 2A points into the triangle toward corner k.
            const Point3 opp = minus(m.vertices[tri[(k + 2) % 3]], m.vertices[tri[(k + 1) % 3]]);
            const Point3 g = cross(n, opp);
            // Its length is the opposite edge over 2A, one over the height from corner k; the
            // three gradients sum to zero because the opposite edges close round the triangle.
            d->basis_gradients[t][k] = {g[0] / twice, g[1] / twice, g[2] / twice};
        }
    }
    return d;
}

std::array<Complex, 2> SurfaceDomain::spin_gradient(const std::vector<Complex>& field, std::size_t v,
                                                    int spin) const {
    const SurfaceComplex& m = mesh.complex;
    Complex bx = 0.0, by = 0.0;
    const auto& edges = ring_edges[v];
    for (std::size_t k = 0; k < edges.size(); ++k) {
        const std::size_t e = edges[k];
        const std::size_t other = m.edges[e][0] == v ? m.edges[e][1] : m.edges[e][0];
        const double rho = transport_from(connection, m, e, other);
        // Carries the neighbour's value into v's frame: multiplying by e^{i s rho} turns a spin-s
        // quantity by s times the transport angle from other to v.
        const Complex carried = field[other] * std::polar(1.0, static_cast<double>(spin) * rho);
        const Complex diff = carried - field[v];
        bx += ring_offsets[v][k][0] * diff;
        by += ring_offsets[v][k][1] * diff;
    }
    const auto& g = gradient_inverse[v];
    // Solves the 2 by 2 normal equations N g = sum off diff with the stored row-major inverse, a
    // least-squares fit of diff ≈ off · g for each component.
    return {g[0] * bx + g[1] * by, g[2] * bx + g[3] * by};
}

std::array<double, 2> SurfaceDomain::in_frame(const Point3& x, std::size_t v) const {
    // Keeps only the coordinates along e1 and e2; any component along the vertex normal is
    // discarded.
    return {dot(x, connection.e1[v]), dot(x, connection.e2[v])};
}

// The inverse of in_frame for tangent vectors: x e1 + y e2, with no normal component.
Point3 SurfaceDomain::from_frame(double x, double y, std::size_t v) const {
    const Point3& a = connection.e1[v];
    const Point3& b = connection.e2[v];
    return {x * a[0] + y * b[0], x * a[1] + y * b[1], x * a[2] + y * b[2]};
}

}  // namespace kestrane
