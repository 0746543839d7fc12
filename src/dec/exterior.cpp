/*
 * Assembles the two exterior derivative matrices of a triangle mesh from its connectivity tables,
 * as Eigen sparse matrices built from triplet lists.
 */
#include "dec/exterior.hpp"

#include <vector>

namespace kestrane {

SparseMatrix exterior_d0(const MeshConnectivity& mesh, std::size_t n_vertices) {
    std::vector<Eigen::Triplet<double>> triplets;
    triplets.reserve(2 * mesh.n_edges());
    for (std::size_t e = 0; e < mesh.n_edges(); ++e) {
        const auto row = static_cast<Eigen::Index>(e);
        // Each edge row has -1 at its first stored endpoint and +1 at its second, so the edge's
        // orientation is the order of its stored endpoints.
        triplets.emplace_back(row, static_cast<Eigen::Index>(mesh.edges[e][0]), -1.0);
        triplets.emplace_back(row, static_cast<Eigen::Index>(mesh.edges[e][1]), 1.0);
    }
    // The column count comes from the n_vertices argument, so every edge endpoint must be below
    // it.
    SparseMatrix d0(static_cast<Eigen::Index>(mesh.n_edges()),
                    static_cast<Eigen::Index>(n_vertices));
    d0.setFromTriplets(triplets.begin(), triplets.end());
    return d0;
}

SparseMatrix exterior_d1(const MeshConnectivity& mesh) {
    std::vector<Eigen::Triplet<double>> triplets;
    triplets.reserve(3 * mesh.n_triangles());
    // Three entries per triangle, one for each of its edges, each carrying that edge's stored
    // relative sign; for signs (+1, -1, +1) the row holds exactly those values.
    for (std::size_t t = 0; t < mesh.n_triangles(); ++t)
        for (int k = 0; k < 3; ++k)
            triplets.emplace_back(static_cast<Eigen::Index>(t),
                                  static_cast<Eigen::Index>(mesh.triangle_edges[t][k]),
                                  mesh.triangle_edge_signs[t][k]);
    SparseMatrix d1(static_cast<Eigen::Index>(mesh.n_triangles()),
                    static_cast<Eigen::Index>(mesh.n_edges()));
    // setFromTriplets adds entries that share a position rather than overwriting them.
    d1.setFromTriplets(triplets.begin(), triplets.end());
    return d1;
}

}  // namespace kestrane
