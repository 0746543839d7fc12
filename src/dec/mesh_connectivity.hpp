// The combinatorial half of a triangle mesh complex: triangles as given, completed by the edge
// list, the triangle-edge incidence with its relative orientations and the adjacency lists the
// operators and solvers walk. Shared by planar meshes and surfaces in space, which differ only
// in where their vertices sit.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace kestrane {

struct MeshConnectivity {
    using Index = std::size_t;

    std::vector<std::array<Index, 3>> triangles;         // (a, b, c) as given
    std::vector<std::array<Index, 2>> edges;             // (lo, hi), lo < hi, oriented lo -> hi
    std::vector<std::array<Index, 3>> triangle_edges;    // local edges (a,b), (b,c), (a,c)
    std::vector<std::array<double, 3>> triangle_edge_signs;  // +1 / -1, same order
    std::vector<std::vector<Index>> vertex_edges;        // ascending
    std::vector<std::vector<Index>> vertex_triangles;    // ascending
    std::vector<std::vector<Index>> edge_triangles;      // ascending; one entry = boundary edge

    std::size_t n_triangles() const { return triangles.size(); }
    std::size_t n_edges() const { return edges.size(); }
};

// Fills every member but `triangles` (already set) for `n_vertices` vertices. Edges are
// numbered at their first appearance, scanning triangles in order and each triangle's local
// edges in the order (a,b), (b,c), (a,c). A triangle naming a vertex at or beyond the vertex
// count is an internal failure ("triangle index out of bounds").
void connect_triangles(MeshConnectivity& mesh, std::size_t n_vertices);

}  // namespace kestrane
