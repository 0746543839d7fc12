// Diagonal Hodge stars of a triangle mesh: barycentric vertex duals, edge duals joining
// circumcentres, and inverse triangle areas. Degenerate simplices give zero entries.
#pragma once

#include <vector>

#include "dec/triangle_mesh.hpp"

namespace kestrane {

// One third of every incident triangle's area: the lumped mass of a vertex.
std::vector<double> hodge_star0(const TriangleMesh& mesh);
// Unsigned dual length over primal length; 0 for a zero-length edge or an edge in more
// than two triangles.
std::vector<double> hodge_star1(const TriangleMesh& mesh);
// 1 / area, or 0 for a triangle of area at most 1e-30.
std::vector<double> hodge_star2(const TriangleMesh& mesh);

// 1 / s where |s| > 1e-30, else 0.
std::vector<double> inverse_star(const std::vector<double>& star);

}  // namespace kestrane
