/*
 * Tests how TriangleMesh::from_vertices_and_triangles builds connectivity. Each triangle's edge k
 * runs from corner k to corner k+1, is stored low index first and is numbered at first appearance.
 * It is signed +1 when walked low to high. Unreferenced vertices keep empty incidence lists, and
 * an out-of-range index throws.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <vector>

#include "core/error.hpp"
#include "dec/triangle_mesh.hpp"

namespace {

using kestrane::TriangleMesh;
using Edge = std::array<std::size_t, 2>;
using Tri = std::array<std::size_t, 3>;
using Signs = std::array<double, 3>;
using List = std::vector<std::size_t>;

std::vector<std::array<double, 2>> square() { return {{0, 0}, {1, 0}, {1, 1}, {0, 1}}; }

TEST(TriangleMesh, OneTriangleInOrder) {
    // 0→1 and 1→2 run low to high, +1; 2→0 is stored as (0,2), -1.
    const auto m = TriangleMesh::from_vertices_and_triangles(square(), {{0, 1, 2}});
    EXPECT_EQ(m.edges, (std::vector<Edge>{{0, 1}, {1, 2}, {0, 2}}));
    EXPECT_EQ(m.triangle_edges, (std::vector<Tri>{{0, 1, 2}}));
    EXPECT_EQ(m.triangle_edge_signs, (std::vector<Signs>{{1, 1, -1}}));
    EXPECT_EQ(m.edge_triangles, (std::vector<List>{{0}, {0}, {0}}));
    EXPECT_EQ(m.vertex_triangles, (std::vector<List>{{0}, {0}, {0}, {}}));
    EXPECT_EQ(m.vertex_edges[3], List{});  // unreferenced vertex kept, with empty lists
}

TEST(TriangleMesh, OneTriangleReversed) {
    // Walking 2→1, 1→0, 0→2 yields the same edges reordered, every sign flipped.
    const auto m = TriangleMesh::from_vertices_and_triangles(square(), {{2, 1, 0}});
    EXPECT_EQ(m.edges, (std::vector<Edge>{{1, 2}, {0, 1}, {0, 2}}));
    EXPECT_EQ(m.triangle_edge_signs, (std::vector<Signs>{{-1, -1, 1}}));
}

TEST(TriangleMesh, TwoTrianglesShareAnEdge) {
    // The second triangle's 0→2 reuses edge 2 with +1, 2→3 becomes edge 3, and 3→0 becomes edge 4
    // with -1.
    const auto m = TriangleMesh::from_vertices_and_triangles(square(), {{0, 1, 2}, {0, 2, 3}});
    EXPECT_EQ(m.edges, (std::vector<Edge>{{0, 1}, {1, 2}, {0, 2}, {2, 3}, {0, 3}}));
    EXPECT_EQ(m.triangle_edges[1], (Tri{2, 3, 4}));
    EXPECT_EQ(m.triangle_edge_signs[1], (Signs{1, 1, -1}));
    EXPECT_EQ(m.edge_triangles[2], (List{0, 1}));
    EXPECT_EQ(m.vertex_edges[0], (List{0, 2, 4}));
    EXPECT_EQ(m.vertex_triangles[0], (List{0, 1}));
    EXPECT_EQ(m.vertex_triangles[2], (List{0, 1}));
}

// The signs make the triangle-edge incidence the coboundary of the vertex-edge incidence:
// summing sign * (hi - lo) over a triangle's edges gives a closed circuit, i.e. d1 d0 = 0.
TEST(TriangleMesh, SignsCloseEveryCircuit) {
    const auto m = TriangleMesh::from_vertices_and_triangles(
        square(), {{0, 1, 2}, {2, 3, 0}, {3, 1, 0}, {1, 3, 2}});
    for (std::size_t t = 0; t < m.n_triangles(); ++t) {
        // Each edge adds its sign at the high end and subtracts it at the low end; around a closed
        // triangle every vertex nets 0.
        std::vector<double> net(m.n_vertices(), 0.0);
        for (int k = 0; k < 3; ++k) {
            const auto& e = m.edges[m.triangle_edges[t][k]];
            net[e[1]] += m.triangle_edge_signs[t][k];
            net[e[0]] -= m.triangle_edge_signs[t][k];
        }
        for (double v : net) EXPECT_EQ(v, 0.0);
    }
}

TEST(TriangleMesh, IndexOutOfBoundsIsAnInternalFailure) {
    try {
        (void)TriangleMesh::from_vertices_and_triangles(square(), {{0, 1, 4}});
        FAIL() << "no failure";
    } catch (const kestrane::InternalFailure& e) {
        EXPECT_STREQ(e.what(), "triangle index out of bounds");
    }
}

}  // namespace
