/*
 * Builds the read-only domain a confined run shares. It assembles the DEC operators from the mesh
 * and derives from them the mass-scaled stiffness, the Laplacian diagonal, the shortest incident
 * edge per vertex and a compressed per-vertex neighbour list. All of this goes into one object
 * behind a shared pointer to const.
 */
#include "confined/confined_domain.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "core/error.hpp"

namespace kestrane {

// An interior edge is visited once from each of its two triangles, and std::min makes the repeat
// harmless. A vertex whose edges measure 0.5 and 0.3 gets 0.3.
std::vector<double> local_element_sizes(const TriangleMesh& mesh) {
    std::vector<double> h(mesh.n_vertices(), std::numeric_limits<double>::infinity());
    // Only edges of triangles count: a vertex in no triangle keeps +inf.
    for (const auto& t : mesh.triangles) {
        for (int k = 0; k < 3; ++k) {
            const std::size_t a = t[k];
            const std::size_t b = t[(k + 1) % 3];
            const double len = std::hypot(mesh.vertices[a][0] - mesh.vertices[b][0],
                                          mesh.vertices[a][1] - mesh.vertices[b][1]);
            h[a] = std::min(h[a], len);
            h[b] = std::min(h[b], len);
        }
    }
    return h;
}

Result<SharedDomain, DecError> make_domain(ConfinedMesh mesh) {
    const std::size_t nv = mesh.mesh.n_vertices();
    if (mesh.boundary_normals.size() > nv || mesh.boundary_vertices.size() > nv)
        internal_failure("more wall samples (" + std::to_string(mesh.boundary_normals.size()) +
                         ") than mesh vertices (" + std::to_string(nv) + ")");
    // An assembly failure is returned before any domain is allocated.
    auto ops = assemble_operators(mesh.mesh);
    if (!ops.ok()) return ops.error();

    auto d = std::make_shared<ConfinedDomain>();
    d->mesh = std::move(mesh);
    d->operators = std::move(ops.value());
    // These references point into d, taken after the move, because the parameter `mesh` no longer
    // holds the data.
    const TriangleMesh& m = d->mesh.mesh;
    const std::vector<double>& mass = d->operators.star0;

    // The stiffness starts as a copy of the Laplacian, so the loop below can scale each stored
    // entry of outer index i by the lumped mass of vertex i.
    d->stiffness = d->operators.laplacian;
    for (Eigen::Index i = 0; i < d->stiffness.outerSize(); ++i)
        for (SparseMatrix::InnerIterator it(d->stiffness, i); it; ++it) it.valueRef() *= mass[i];

    // A vertex whose diagonal entry is not stored keeps 0.
    d->laplacian_diagonal.assign(nv, 0.0);
    const auto& lap = d->operators.laplacian;
    for (Eigen::Index i = 0; i < lap.outerSize(); ++i)
        for (SparseMatrix::InnerIterator it(lap, i); it; ++it)
            if (it.col() == i) d->laplacian_diagonal[static_cast<std::size_t>(i)] = it.value();

    d->local_size = local_element_sizes(m);

    // Offsets are cumulative list sizes with offsets[0] = 0, so the neighbours of v occupy
    // [offsets[v], offsets[v + 1]).
    d->neighbour_offsets.assign(nv + 1, 0);
    std::vector<std::size_t> around;
    for (std::size_t v = 0; v < nv; ++v) {
        around.clear();
        for (auto t : m.vertex_triangles[v])
            for (auto w : m.triangles[t])
                if (w != v) around.push_back(w);
        // A vertex shared by several triangles is collected repeatedly, and the sort and unique
        // keep it once. For triangles (0,1,2) and (0,2,3), vertex 0 collects 1,2,2,3 and keeps
        // 1,2,3.
        std::sort(around.begin(), around.end());
        around.erase(std::unique(around.begin(), around.end()), around.end());
        d->neighbour_list.insert(d->neighbour_list.end(), around.begin(), around.end());
        d->neighbour_offsets[v + 1] = d->neighbour_list.size();
    }
    return SharedDomain(std::move(d));
}

}  // namespace kestrane
