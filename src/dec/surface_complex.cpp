/*
 * Builds a surface mesh from vertices in space, and its intrinsic operators: barycentric areas for
 * star0, half-cotangent sums for star1 and inverse areas for star2. From these it assembles either
 * the full operator set or the stiffness matrix alone. Connectivity comes from connect_triangles,
 * whose local edge order (a,b), (b,c), (a,c) is what the opposite-corner table in surface_star1
 * relies on.
 */
#include "dec/surface_complex.hpp"

#include <cmath>
#include <utility>

#include "dec/exterior.hpp"
#include "dec/hodge.hpp"
#include "dec/laplace.hpp"

namespace kestrane {

namespace {


// The angle between u and v through atan2, accurate for angles near 0 and pi alike.
double angle_between(const Point3& u, const Point3& v) { return std::atan2(norm(cross(u, v)), dot(u, v)); }

// cot of the angle between u and v; 0 for a degenerate pair.
double cot_between(const Point3& u, const Point3& v) {
    // |u x v| is |u||v| sin, so dot/s is the cotangent. Parallel or zero-length vectors fall under
    // 1e-300 and give 0.
    const double s = norm(cross(u, v));
    return s > 1e-300 ? dot(u, v) / s : 0.0;
}

}  // namespace

SurfaceComplex SurfaceComplex::from_vertices_and_triangles(std::vector<Point3> vertices,
                                                           std::vector<std::array<Index, 3>> triangles) {
    SurfaceComplex m;
    m.vertices = std::move(vertices);
    m.triangles = std::move(triangles);
    connect_triangles(m, m.vertices.size());
    return m;
}

double triangle_area_3d(const Point3& p0, const Point3& p1, const Point3& p2) {
    // Half the norm of the cross product of the two edge vectors from p0.
    return 0.5 * norm(cross(minus(p1, p0), minus(p2, p0)));
}

std::array<double, 3> corner_angles(const Point3& p0, const Point3& p1, const Point3& p2) {
    // Each angle is taken at one corner between the edges to the other two corners.
    return {angle_between(minus(p1, p0), minus(p2, p0)), angle_between(minus(p2, p1), minus(p0, p1)),
            angle_between(minus(p0, p2), minus(p1, p2))};
}

std::vector<double> surface_star0(const SurfaceComplex& mesh) {
    std::vector<double> star0(mesh.n_vertices(), 0.0);
    for (const auto& t : mesh.triangles) {
        // This is the same barycentric split as the planar star0, with 3D areas.
        const double third = triangle_area_3d(mesh.vertices[t[0]], mesh.vertices[t[1]], mesh.vertices[t[2]]) / 3.0;
        for (auto v : t) star0[v] += third;
    }
    return star0;
}

std::vector<double> surface_star1(const SurfaceComplex& mesh) {
    std::vector<double> star1(mesh.n_edges(), 0.0);
    for (std::size_t t = 0; t < mesh.n_triangles(); ++t) {
        const auto& tri = mesh.triangles[t];
        // Local edge k of the triangle faces the corner opposite it: (a,b) faces c, (b,c)
        // faces a, (a,c) faces b.
        constexpr int opposite[3] = {2, 0, 1};
        for (int k = 0; k < 3; ++k) {
            // For k = 0, o is c and p, q are a, b. For k = 1, o is a facing (b,c). For k = 2, o is
            // b facing (a,c).
            const Point3& o = mesh.vertices[tri[opposite[k]]];
            const Point3& p = mesh.vertices[tri[(opposite[k] + 1) % 3]];
            const Point3& q = mesh.vertices[tri[(opposite[k] + 2) % 3]];
            // Each incident triangle adds half the cotangent of its facing angle, so an interior
            // edge sums two halves. Example: between two equilateral triangles each half is about
            // 0.289 and the edge gets about 0.577. That matches the circumcentric dual of a unit
            // edge; an obtuse facing angle adds a negative term.
            star1[mesh.triangle_edges[t][k]] += 0.5 * cot_between(minus(p, o), minus(q, o));
        }
    }
    return star1;
}

std::vector<double> surface_star2(const SurfaceComplex& mesh) {
    std::vector<double> star2(mesh.n_triangles(), 0.0);
    for (std::size_t t = 0; t < mesh.n_triangles(); ++t) {
        const auto& tri = mesh.triangles[t];
        const double area = triangle_area_3d(mesh.vertices[tri[0]], mesh.vertices[tri[1]], mesh.vertices[tri[2]]);
        // Degenerate triangles keep 0, as in the planar star2.
        if (area > 1e-30) star2[t] = 1.0 / area;
    }
    return star2;
}

// star1 must have one entry per edge. Each edge adds w to both diagonal entries and -w to both
// off-diagonal ones, and setFromTriplets sums duplicates. Every row therefore sums to zero: an
// edge of weight 0.5 between vertices 0 and 1 alone gives rows (0.5, -0.5) and (-0.5, 0.5).
SparseMatrix surface_stiffness(const SurfaceComplex& mesh, const std::vector<double>& star1) {
    std::vector<Eigen::Triplet<double>> triplets;
    triplets.reserve(4 * mesh.n_edges());
    for (std::size_t e = 0; e < mesh.n_edges(); ++e) {
        const auto a = static_cast<Eigen::Index>(mesh.edges[e][0]);
        const auto b = static_cast<Eigen::Index>(mesh.edges[e][1]);
        const double w = star1[e];
        triplets.emplace_back(a, a, w);
        triplets.emplace_back(b, b, w);
        triplets.emplace_back(a, b, -w);
        triplets.emplace_back(b, a, -w);
    }
    const auto n = static_cast<Eigen::Index>(mesh.n_vertices());
    SparseMatrix s(n, n);
    s.setFromTriplets(triplets.begin(), triplets.end());
    return s;
}

Result<DecOperators, DecError> assemble_surface_operators(const SurfaceComplex& mesh) {
    // An empty vertex or triangle list returns empty_mesh before any assembly.
    if (mesh.n_vertices() == 0 || mesh.n_triangles() == 0) return DecError::empty_mesh();
    DecOperators ops;
    ops.exterior_derivatives = {exterior_d0(mesh, mesh.n_vertices()), exterior_d1(mesh)};
    ops.hodge_stars = {surface_star0(mesh), surface_star1(mesh), surface_star2(mesh)};
    ops.star0 = ops.hodge_stars[0];
    ops.star1 = ops.hodge_stars[1];
    // Negative cotangent weights pass into the Laplacian unchanged unless their magnitude is at
    // most 1e-30.
    ops.laplacian = assemble_laplacian(ops.d0(), ops.star0, ops.star1);
    return ops;
}

}  // namespace kestrane
