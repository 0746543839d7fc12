/*
 * Tests the mesh builders, the checks in make_surface_mesh and the connection from
 * build_connection. Builders are checked by vertex count, Euler characteristic and area against
 * closed forms. The checks are fed damaged copies of the icosahedron, and each error must contain
 * a given text. The connection is checked by discrete Gauss-Bonnet, per triangle and in total.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "surface/surface_connection.hpp"
#include "surface/surface_mesh.hpp"

namespace kestrane {
namespace {

TEST(SurfaceMesh, BuildersGiveClosedSurfacesOfTheRightTopology) {
    for (unsigned s = 0; s < 4; ++s) {
        const SurfaceMesh m = icosphere(2.0, s);
        // Each subdivision quadruples the faces: 12, 42, 162 and 642 vertices for s = 0 to 3.
        EXPECT_EQ(m.n_vertices(), 10u * (1u << (2 * s)) + 2u);
        EXPECT_EQ(m.euler_characteristic, 2);
    }
    // A sphere of radius 2 has area 4 pi 2^2 = 16 pi.
    EXPECT_NEAR(icosphere(2.0, 5).area / (16.0 * std::numbers::pi), 1.0, 1e-3);
    EXPECT_EQ(ellipsoid(1.0, 2.0, 3.0, 2).euler_characteristic, 2);
    const SurfaceMesh t = torus(3.0, 1.0, 40, 16);
    EXPECT_EQ(t.euler_characteristic, 0);
    // Torus area is 4 pi^2 R r with R = 3 and r = 1; the tolerance is looser than the sphere's.
    EXPECT_NEAR(t.area / (4.0 * std::numbers::pi * std::numbers::pi * 3.0), 1.0, 2e-2);
}

// One damaged triangle list: a label for messages, the triangles, and the text the error must
// contain.
struct Broken {
    const char* what;
    std::vector<std::array<std::size_t, 3>> triangles;
    const char* message;
};

TEST(SurfaceMesh, RefusesWhatIsNotAClosedOrientedManifold) {
    const SurfaceMesh good = icosphere(1.0, 0);
    const auto& tris = good.complex.triangles;
    auto open = tris;
    open.pop_back();
    auto flipped = tris;
    // Swapping two corners reverses triangle 3, so its shared edges run the same way as its
    // neighbours'.
    std::swap(flipped[3][0], flipped[3][1]);
    auto repeated = tris;
    repeated[0][1] = repeated[0][0];
    // Two octahedra-like fans glued at one vertex: the icosahedron twice, sharing vertex 0.
    auto pinched = tris;
    for (const auto& t : tris) {
        std::array<std::size_t, 3> u{};
        // Vertex 0 is kept and every other index k becomes k + 11, so the copy uses vertices 12 to
        // 22 and meets the original only at vertex 0.
        for (int k = 0; k < 3; ++k) u[k] = t[k] == 0 ? 0 : t[k] + 11;
        pinched.push_back(u);
    }
    const std::vector<Broken> cases = {
        {"open", open, "not closed: edge"},
        {"flipped", flipped, "not consistently oriented: edge"},
        {"repeated", repeated, "triangle 0 repeats a vertex"},
        {"pinched", pinched, "not manifold at vertex 0"},
    };
    for (const auto& c : cases) {
        auto vertices = good.complex.vertices;
        if (std::string(c.what) == "pinched") {
            // Gives the copy its own positions, shifted 3 in x, at indices 12 to 22 to match the
            // renumbered triangles.
            for (std::size_t v = 1; v < 12; ++v) {
                auto x = vertices[v];
                x[0] += 3.0;
                vertices.push_back(x);
            }
        }
        auto made = make_surface_mesh(vertices, c.triangles);
        ASSERT_FALSE(made.ok()) << c.what;
        EXPECT_NE(made.error().find(c.message), std::string::npos) << c.what << ": " << made.error();
    }
    auto extra = good.complex.vertices;
    extra.push_back({5.0, 5.0, 5.0});
    auto made = make_surface_mesh(extra, tris);
    ASSERT_FALSE(made.ok());
    // The icosahedron has vertices 0 to 11, so the appended point is vertex 12.
    EXPECT_EQ(made.error(), "vertex 12 belongs to no triangle");
}

// Discrete Gauss-Bonnet: the triangles' curvature shares add up to 2 pi chi, and the
// transport round each triangle equals its share (mod 2 pi).
TEST(SurfaceConnection, HolonomyRoundTrianglesIsTheirCurvature) {
    for (const SurfaceMesh& m : {icosphere(1.0, 2), ellipsoid(1.0, 0.7, 1.6, 2), torus(2.0, 0.7, 30, 12)}) {
        const SurfaceConnection c = build_connection(m.complex);
        double total = 0.0;
        for (std::size_t t = 0; t < m.n_triangles(); ++t) {
            total += c.triangle_curvature[t];
            double loop = 0.0;
            // The edge sign turns each edge's transport to run along the triangle's boundary.
            for (int k = 0; k < 3; ++k) loop += m.complex.triangle_edge_signs[t][k] * c.transport[m.complex.triangle_edges[t][k]];
            // std::remainder folds the difference into [-pi, pi], so a loop that differs by whole
            // turns counts as equal.
            const double gap = std::remainder(loop - c.triangle_curvature[t], 2.0 * std::numbers::pi);
            ASSERT_NEAR(gap, 0.0, 1e-12);
        }
        EXPECT_NEAR(total, 2.0 * std::numbers::pi * static_cast<double>(m.euler_characteristic), 1e-9);
    }
}

}  // namespace
}  // namespace kestrane
