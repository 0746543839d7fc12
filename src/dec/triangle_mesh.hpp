// The simplicial complex every confined computation runs on: vertex positions and
// triangles as given, completed by the edge list, the triangle-edge incidence with its
// relative orientations, and the adjacency lists the operators and solvers walk.
// Built once, never changed afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrane {

struct TriangleMesh {
    using Index = std::size_t;

    std::vector<std::array<double, 2>> vertices;         // (x, y) as given
    std::vector<std::array<Index, 3>> triangles;         // (a, b, c) as given
    std::vector<std::array<Index, 2>> edges;             // (lo, hi), lo < hi, oriented lo -> hi
    std::vector<std::array<Index, 3>> triangle_edges;    // local edges (a,b), (b,c), (a,c)
    std::vector<std::array<double, 3>> triangle_edge_signs;  // +1 / -1, same order
    std::vector<std::vector<Index>> vertex_edges;        // ascending
    std::vector<std::vector<Index>> vertex_triangles;    // ascending
    std::vector<std::vector<Index>> edge_triangles;      // ascending; one entry = boundary edge

    std::size_t n_vertices() const { return vertices.size(); }
    std::size_t n_triangles() const { return triangles.size(); }
    std::size_t n_edges() const { return edges.size(); }

    // Edges are numbered at their first appearance, scanning triangles in order and each
    // triangle's local edges in the order (a,b), (b,c), (a,c). A triangle naming a vertex
    // at or beyond the vertex count is an internal failure ("triangle index out of bounds").
    static TriangleMesh from_vertices_and_triangles(std::vector<std::array<double, 2>> vertices,
                                                    std::vector<std::array<Index, 3>> triangles);
};

}  // namespace kestrane
