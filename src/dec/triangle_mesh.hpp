// The simplicial complex every confined computation runs on: vertex positions in the plane
// and the connectivity of their triangles. Built once, never changed afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dec/mesh_connectivity.hpp"

namespace kestrane {

struct TriangleMesh : MeshConnectivity {
    std::vector<std::array<double, 2>> vertices;  // (x, y) as given

    std::size_t n_vertices() const { return vertices.size(); }

    // The connectivity as connect_triangles builds it.
    static TriangleMesh from_vertices_and_triangles(std::vector<std::array<double, 2>> vertices,
                                                    std::vector<std::array<Index, 3>> triangles);
};

}  // namespace kestrane
