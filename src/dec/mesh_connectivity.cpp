/*
 * Derives edges, orientations and adjacency from the triangle list in two passes. First, each
 * triangle's three local edges are looked up in a hash map keyed by the sorted vertex pair; a new
 * edge is numbered on first sight, and its sign relative to the triangle is recorded. Then the
 * incidence lists are filled by scanning edges and triangles in index order, which is why every
 * list comes out ascending. Outputs are cleared or reassigned first, so a second call rebuilds
 * everything.
 */
#include "dec/mesh_connectivity.hpp"

#include <cstdint>
#include <unordered_map>
#include <utility>

#include "core/error.hpp"

namespace kestrane {

using Index = MeshConnectivity::Index;

namespace {

struct PairHash {
    std::size_t operator()(const std::pair<std::size_t, std::size_t>& p) const {
        // Mix the two halves so that nearby pairs spread over the buckets.
        std::uint64_t h = static_cast<std::uint64_t>(p.first) * 0x9E3779B97F4A7C15ull;
        // Combines the first value's hash with the second so that pairs sharing a vertex do not
        // collide.
        h ^= static_cast<std::uint64_t>(p.second) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
        return static_cast<std::size_t>(h);
    }
};

}  // namespace

void connect_triangles(MeshConnectivity& m, std::size_t nv) {
    const std::size_t nt = m.triangles.size();
    m.edges.clear();
    m.triangle_edges.clear();
    m.triangle_edge_signs.clear();
    std::unordered_map<std::pair<Index, Index>, Index, PairHash> lookup;
    // There are at most three edges per triangle; a closed surface has one and a half.
    lookup.reserve(2 * nt + 1);
    m.triangle_edges.reserve(nt);
    m.triangle_edge_signs.reserve(nt);

    // The oriented boundary of [a, b, c] is [a, b] + [b, c] - [a, c].
    constexpr std::array<double, 3> base_sign = {1.0, 1.0, -1.0};
    for (const auto& t : m.triangles) {
        // The check runs before this triangle inserts anything, but edges of earlier triangles are
        // already in m.edges when it fails.
        if (t[0] >= nv || t[1] >= nv || t[2] >= nv) internal_failure("triangle index out of bounds");
        const std::array<std::pair<Index, Index>, 3> local = {
            std::pair{t[0], t[1]}, std::pair{t[1], t[2]}, std::pair{t[0], t[2]}};
        std::array<Index, 3> ids{};
        std::array<double, 3> signs{};
        for (int k = 0; k < 3; ++k) {
            const auto [u, v] = local[k];
            const Index lo = u < v ? u : v;
            const Index hi = u < v ? v : u;
            // The candidate id is the current edge count, which is the slot push_back fills, so
            // ids stay dense and in order of first appearance.
            auto [it, inserted] = lookup.try_emplace({lo, hi}, m.edges.size());
            if (inserted) m.edges.push_back({lo, hi});
            ids[k] = it->second;
            // Example: for triangle (5,2,7), the local edge (5,2) is stored as (2,5) with sign -1,
            // (2,7) gets +1 and (5,7) keeps the base sign -1. This gives boundary -[2,5] + [2,7] -
            // [5,7].
            signs[k] = u < v ? base_sign[k] : -base_sign[k];
        }
        m.triangle_edges.push_back(ids);
        m.triangle_edge_signs.push_back(signs);
    }

    m.vertex_edges.assign(nv, {});
    // Edges are visited in increasing id, so each vertex_edges list is ascending.
    for (Index e = 0; e < m.edges.size(); ++e) {
        m.vertex_edges[m.edges[e][0]].push_back(e);
        m.vertex_edges[m.edges[e][1]].push_back(e);
    }
    m.vertex_triangles.assign(nv, {});
    m.edge_triangles.assign(m.edges.size(), {});
    for (Index t = 0; t < nt; ++t) {
        const auto& tri = m.triangles[t];
        // A triangle repeating a vertex is accepted as it is; it is listed once per corner.
        for (Index v : tri) m.vertex_triangles[v].push_back(t);
        // An edge shared by three or more triangles simply gets one entry for each of them.
        for (Index e : m.triangle_edges[t]) m.edge_triangles[e].push_back(t);
    }
}

}  // namespace kestrane
