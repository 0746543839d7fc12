// A triangle mesh complex whose vertices sit in space: a surface, closed or not, with the same
// connectivity as a planar mesh. Its Hodge stars are the intrinsic ones (cotangent weights,
// barycentric vertex areas), so every operator built from them is the surface's own.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "core/result.hpp"
#include "dec/dec_error.hpp"
#include "dec/mesh_connectivity.hpp"
#include "dec/operators.hpp"
#include "dec/point3.hpp"
#include "dec/sparse.hpp"

namespace kestrane {

struct SurfaceComplex : MeshConnectivity {
    std::vector<Point3> vertices;  // (x, y, z) as given

    std::size_t n_vertices() const { return vertices.size(); }

    static SurfaceComplex from_vertices_and_triangles(std::vector<Point3> vertices,
                                                      std::vector<std::array<Index, 3>> triangles);
};

double triangle_area_3d(const Point3& p0, const Point3& p1, const Point3& p2);
// The interior angles at the three corners, in the triangle's vertex order.
std::array<double, 3> corner_angles(const Point3& p0, const Point3& p1, const Point3& p2);

// One third of every incident triangle's area.
std::vector<double> surface_star0(const SurfaceComplex& mesh);
// (cot alpha + cot beta) / 2 over the angles facing each edge (one of them on a boundary
// edge): the circumcentric dual-to-primal ratio, signed, so a non-Delaunay edge can weigh
// less than zero.
std::vector<double> surface_star1(const SurfaceComplex& mesh);
// 1 / area, or 0 for a triangle of area at most 1e-30.
std::vector<double> surface_star2(const SurfaceComplex& mesh);

// d0^T star1 d0: the symmetric cotangent stiffness, positive semi-definite on a Delaunay
// surface, constants in its null space.
SparseMatrix surface_stiffness(const SurfaceComplex& mesh, const std::vector<double>& star1);

// The operator set of a planar mesh, built on the surface's stars: its `laplacian` is the
// Laplace-Beltrami operator star0^-1 d0^T star1 d0 (approximating -div grad on the surface).
Result<DecOperators, DecError> assemble_surface_operators(const SurfaceComplex& mesh);

}  // namespace kestrane
