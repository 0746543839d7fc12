/*
 * Builds a planar mesh by moving in the vertices and triangles, then deriving all connectivity
 * with connect_triangles.
 */
#include "dec/triangle_mesh.hpp"

#include <utility>

namespace kestrane {

TriangleMesh TriangleMesh::from_vertices_and_triangles(
    std::vector<std::array<double, 2>> vertices, std::vector<std::array<Index, 3>> triangles) {
    TriangleMesh m;
    m.vertices = std::move(vertices);
    m.triangles = std::move(triangles);
    // The vertices are moved in first because the vertex count bounds every triangle index.
    connect_triangles(m, m.vertices.size());
    return m;
}

}  // namespace kestrane
