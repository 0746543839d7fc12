/*
 * Tests the discrete exterior calculus operators that assemble_operators builds from a
 * TriangleMesh: the diagonal Hodge stars, the incidence matrices d0 and d1, and the Laplacian used
 * by apply_laplacian. Hand-solved right, obtuse and collinear triangles pin exact values. A
 * jittered acute lattice is compared with the cotangent formula and with a stiffness matrix formed
 * from d0 and star1. Further tests cover bad field lengths, the empty mesh, the volume helpers,
 * DecError messages and bit-identical assembly across OpenMP thread counts.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numeric>
#include <omp.h>
#include <vector>

#include "core/error.hpp"
#include "dec/dec_error.hpp"
#include "dec/hodge.hpp"
#include "dec/laplace.hpp"
#include "dec/operators.hpp"
#include "dec/simplex_geometry.hpp"

namespace {

using kestrane::DecOperators;
using kestrane::TriangleMesh;
using Pts = std::vector<std::array<double, 2>>;
using Tris = std::vector<std::array<std::size_t, 3>>;

// Unwraps the result; a failed assembly throws with its message, which gtest reports as a failure.
DecOperators assemble(const TriangleMesh& mesh) {
    auto r = kestrane::assemble_operators(mesh);
    if (!r.ok()) throw std::runtime_error(r.error().message());
    return std::move(r.value());
}

double dense_entry(const kestrane::SparseMatrix& m, Eigen::Index i, Eigen::Index j) {
    return m.coeff(i, j);
}

TEST(DecOperators, SingleRightTriangle) {
    const auto mesh = TriangleMesh::from_vertices_and_triangles({{0, 0}, {1, 0}, {0, 1}}, {{0, 1, 2}});
    const auto ops = assemble(mesh);
    // Edges: (0,1) leg, (1,2) hypotenuse, (0,2) leg.
    EXPECT_DOUBLE_EQ(ops.hodge_stars[2][0], 2.0);
    // Area is 1/2: hodge_stars[2] holds its inverse, 2, and each vertex gets a third, 1/6. The
    // circumcentre is the hypotenuse midpoint (0.5, 0.5), so each leg's dual runs 0.5 over length
    // 1, while the hypotenuse's dual has length 0.
    for (double s : ops.star0) EXPECT_DOUBLE_EQ(s, 1.0 / 6.0);
    EXPECT_NEAR(ops.star1[0], 0.5, 1e-15);
    EXPECT_NEAR(ops.star1[1], 0.0, 1e-15);
    EXPECT_NEAR(ops.star1[2], 0.5, 1e-15);
    // d0: (d0 f)_e = f(hi) - f(lo); d1: the signs of the triangle's boundary.
    EXPECT_EQ(dense_entry(ops.d0(), 1, 1), -1.0);
    EXPECT_EQ(dense_entry(ops.d0(), 1, 2), 1.0);
    // Edge (0,2) is walked from 2 to 0 in triangle 0, 1, 2, against its stored order, hence -1.
    EXPECT_EQ(dense_entry(ops.d1(), 0, 2), -1.0);
    EXPECT_EQ((ops.d1() * ops.d0()).norm(), 0.0);
    // The inverse stars are reciprocals: 1 / (1/6) = 6 and 1 / 2 = 0.5.
    EXPECT_EQ(ops.inverse_star(0), std::vector<double>(3, 6.0));
    EXPECT_DOUBLE_EQ(ops.inverse_star(2)[0], 0.5);
}

// Two isosceles triangles on the base (0,0)-(2,0), apexes above at height 1.5 and below at
// depth 0.5 (obtuse there). Their circumcentres are (1, 5/12) and (1, 3/4): the shared edge's
// dual length is 1/3, so star1 = 1/6 = |cot(alpha) + cot(beta)| / 2 = |5/12 - 3/4| / 2.
TEST(DecOperators, SharedEdgeUsesTheDistanceBetweenCircumcentres) {
    const auto mesh = TriangleMesh::from_vertices_and_triangles({{0, 0}, {2, 0}, {1, 1.5}, {1, -0.5}},
                                                                {{0, 1, 2}, {0, 3, 1}});
    // Edge 0 must be the shared base, lying on both triangles, so star1[0] is its weight.
    ASSERT_EQ(mesh.edges[0], (std::array<std::size_t, 2>{0, 1}));
    ASSERT_EQ(mesh.edge_triangles[0].size(), 2u);
    const auto c0 = kestrane::circumcentre({0, 0}, {2, 0}, {1, 1.5});
    EXPECT_NEAR(c0[0], 1.0, 1e-15);
    EXPECT_NEAR(c0[1], 5.0 / 12.0, 1e-15);
    const auto ops = assemble(mesh);
    EXPECT_NEAR(ops.star1[0], 1.0 / 6.0, 1e-15);
    // The lower triangle's circumcentre lies above the base, away from its own apex, yet no weight
    // comes out negative.
    EXPECT_GE(*std::min_element(ops.star1.begin(), ops.star1.end()), 0.0);
}

TEST(DecOperators, CollinearTriangleAddsNothingAndUsesTheCentroid) {
    const auto mesh = TriangleMesh::from_vertices_and_triangles({{0, 0}, {1, 0}, {2, 0}}, {{0, 1, 2}});
    // Collinear points have no circumcentre, so the centroid (1, 0) is returned.
    const auto c = kestrane::circumcentre({0, 0}, {1, 0}, {2, 0});
    EXPECT_EQ(c, (kestrane::Point2{1.0, 0.0}));
    const auto ops = assemble(mesh);
    EXPECT_EQ(ops.hodge_stars[2], std::vector<double>{0.0});
    // Zero area gives 0, not an infinite inverse. Edge (0,1) has its midpoint (0.5, 0) 0.5 from
    // the centroid over length 1, giving 0.5, as does (1,2); the midpoint of (0,2) is the
    // centroid, giving 0.
    EXPECT_EQ(ops.star0, std::vector<double>(3, 0.0));
    // Wall edges measure from their midpoints to the centroid.
    EXPECT_EQ(ops.star1, (std::vector<double>{0.5, 0.5, 0.0}));
    // No mass anywhere: every Laplacian row is empty.
    EXPECT_EQ(ops.laplacian.nonZeros(), 0);
    EXPECT_EQ(kestrane::apply_laplacian(ops, {1.0, 2.0, 3.0}), std::vector<double>(3, 0.0));
}

// A jittered triangular lattice with every angle acute, plus one vertex in no triangle.
struct AcutePatch {
    TriangleMesh mesh;
    // True for lattice vertices off the border, whose full ring of triangles lets linear functions
    // be annihilated.
    std::vector<bool> interior;
    // Sum of triangle areas, which star0 must add up to.
    double area = 0.0;
};

AcutePatch acute_patch() {
    // A 7 by 7 lattice: the 0.5 j shift and sqrt(3)/2 row height make it equilateral, and jitter
    // of at most 0.04 keeps it acute. That gives 49 vertices and 72 triangles, plus vertex 49 in
    // none.
    const int n = 7;
    Pts pts;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const double jitter = 0.04 * std::sin(1.7 * i + 2.3 * j * j);
            pts.push_back({i + 0.5 * j + jitter, j * std::sqrt(3.0) / 2.0 - 0.5 * jitter});
        }
    Tris tris;
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            // b lies right of a, c above a, d above b; each cell is split along b-c.
            const std::size_t a = j * n + i, b = a + 1, c = a + n, d = c + 1;
            tris.push_back({a, b, c});
            tris.push_back({b, d, c});
        }
    pts.push_back({-5.0, -5.0});  // unreferenced
    AcutePatch p;
    p.interior.assign(pts.size(), false);
    for (int j = 1; j + 1 < n; ++j)
        for (int i = 1; i + 1 < n; ++i) p.interior[j * n + i] = true;
    p.mesh = TriangleMesh::from_vertices_and_triangles(pts, tris);
    for (const auto& t : p.mesh.triangles) {
        const auto& a = p.mesh.vertices[t[0]];
        const auto& b = p.mesh.vertices[t[1]];
        const auto& c = p.mesh.vertices[t[2]];
        p.area += 0.5 * std::abs((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]));
    }
    return p;
}

// Independent check of the edge weights: on an acute mesh star1 is the cotangent formula.
double cot_at(const std::array<double, 2>& apex, const std::array<double, 2>& p,
              const std::array<double, 2>& q) {
    const double ux = p[0] - apex[0], uy = p[1] - apex[1], vx = q[0] - apex[0], vy = q[1] - apex[1];
    // Dot over absolute cross product is the cotangent at apex, positive exactly when that angle
    // is acute.
    return (ux * vx + uy * vy) / std::abs(ux * vy - uy * vx);
}

TEST(DecOperators, AcuteMeshLaplacian) {
    const auto patch = acute_patch();
    const auto& mesh = patch.mesh;
    const auto ops = assemble(mesh);

    // Each triangle's area is shared among its vertices, so star0 sums to the patch area; the
    // unreferenced last vertex gets 0.
    EXPECT_NEAR(std::accumulate(ops.star0.begin(), ops.star0.end(), 0.0), patch.area, 1e-12);
    EXPECT_EQ(ops.star0.back(), 0.0);

    std::vector<double> cot_weight(mesh.n_edges(), 0.0);
    for (const auto& t : mesh.triangles)
        for (int k = 0; k < 3; ++k) {
            // Half the cotangent of the angle opposite each edge; edges are stored low index
            // first, hence min and max.
            const auto apex = t[k], p = t[(k + 1) % 3], q = t[(k + 2) % 3];
            const double cot = cot_at(mesh.vertices[apex], mesh.vertices[p], mesh.vertices[q]);
            ASSERT_GT(cot, 0.0) << "the fixture must stay acute";
            for (std::size_t e = 0; e < mesh.n_edges(); ++e)
                if ((mesh.edges[e][0] == std::min(p, q)) && (mesh.edges[e][1] == std::max(p, q)))
                    cot_weight[e] += 0.5 * cot;
        }
    for (std::size_t e = 0; e < mesh.n_edges(); ++e) EXPECT_NEAR(ops.star1[e], cot_weight[e], 1e-12);

    const std::size_t nv = mesh.n_vertices();
    std::vector<double> one(nv, 1.0), x(nv), y(nv);
    for (std::size_t v = 0; v < nv; ++v) {
        x[v] = mesh.vertices[v][0];
        y[v] = mesh.vertices[v][1];
    }
    // Constants are in the kernel everywhere, coordinate functions only at interior vertices.
    for (double v : kestrane::apply_laplacian(ops, one)) EXPECT_NEAR(v, 0.0, 1e-12);
    const auto lx = kestrane::apply_laplacian(ops, x);
    const auto ly = kestrane::apply_laplacian(ops, y);
    for (std::size_t v = 0; v < nv; ++v)
        if (patch.interior[v]) {
            EXPECT_NEAR(lx[v], 0.0, 1e-12) << v;
            EXPECT_NEAR(ly[v], 0.0, 1e-12) << v;
        }
    // The unreferenced vertex has an empty row.
    EXPECT_EQ(ops.laplacian.row(static_cast<Eigen::Index>(nv - 1)).nonZeros(), 0);
    // Positive semi-definite form: positive diagonal, non-positive off-diagonals.
    EXPECT_GT(ops.laplacian.coeff(8, 8), 0.0);
    EXPECT_LT(ops.laplacian.coeff(8, 9), 0.0);

    // Row-scaled back by the mass, the product equals the stiffness Eigen forms serially.
    const Eigen::Map<const Eigen::VectorXd> s0(ops.star0.data(), ops.star0.size());
    const Eigen::Map<const Eigen::VectorXd> s1(ops.star1.data(), ops.star1.size());
    const Eigen::SparseMatrix<double> stiffness = ops.d0().transpose() * s1.asDiagonal() * ops.d0();
    const Eigen::SparseMatrix<double> scaled = s0.asDiagonal() * ops.laplacian;
    EXPECT_LT((stiffness - scaled).norm(), 1e-12);
}

TEST(DecOperators, WrongFieldLengthIsAnInternalFailure) {
    const auto mesh = TriangleMesh::from_vertices_and_triangles({{0, 0}, {1, 0}, {0, 1}}, {{0, 1, 2}});
    const auto ops = assemble(mesh);
    for (std::size_t n : {0u, 2u, 4u}) {
        try {
            (void)kestrane::apply_laplacian(ops, std::vector<double>(n, 1.0));
            FAIL() << n;
        } catch (const kestrane::InternalFailure& e) {
            EXPECT_STREQ(e.what(), "Matrix index out of bounds.");
        }
    }
}

TEST(DecOperators, EmptyMeshAssemblesToEmptyOperators) {
    // An empty mesh assembles without error to a 0 by 0 Laplacian.
    const auto ops = assemble(TriangleMesh::from_vertices_and_triangles({}, {}));
    EXPECT_EQ(ops.laplacian.rows(), 0);
    EXPECT_TRUE(kestrane::apply_laplacian(ops, {}).empty());
}

TEST(SimplexGeometry, VolumesFromTheGramDeterminant) {
    // Takes row-major edge vectors, their count and the dimension; the volume is the square root
    // of the Gram determinant over count factorial. So 3-4 gives 5, unit axes 1/2 and 1/6, and
    // edges of 2 in four dimensions sqrt(256) / 24 = 16/24.
    EXPECT_DOUBLE_EQ(kestrane::simplex_volume({3, 4}, 1, 2), 5.0);
    EXPECT_DOUBLE_EQ(kestrane::simplex_volume({1, 0, 0, 1}, 2, 2), 0.5);
    EXPECT_DOUBLE_EQ(kestrane::simplex_volume({1, 0, 0, 0, 1, 0, 0, 0, 1}, 3, 3), 1.0 / 6.0);
    std::vector<double> e4(16, 0.0);
    for (int i = 0; i < 4; ++i) e4[i * 4 + i] = 2.0;
    EXPECT_DOUBLE_EQ(kestrane::simplex_volume(e4, 4, 4), 16.0 / 24.0);
    e4[15] = 0.0;  // flat: the elimination meets a zero pivot
    EXPECT_EQ(kestrane::simplex_volume(e4, 4, 4), 0.0);
    // Legs 3 and 4 give area 6 and hypotenuse 5.
    EXPECT_DOUBLE_EQ(kestrane::triangle_area({1, 1}, {4, 1}, {1, 5}), 6.0);
    EXPECT_DOUBLE_EQ(kestrane::edge_length({1, 1}, {4, 5}), 5.0);
}

TEST(DecError, Messages) {
    using kestrane::DecError;
    // The dual volume prints with six decimals and a bare exponent, -1.230000e-3 for -0.00123.
    const std::vector<std::pair<DecError, std::string>> table = {
        {DecError::empty_mesh(), "empty mesh"},
        {DecError::index_out_of_range(7, 3), "index out of bounds: index 7 in collection of size 3"},
        {DecError::negative_dual_volume(12, -0.00123),
         "mesh is not well-centered: simplex 12 has negative dual volume -1.230000e-3"},
        {DecError::singular_laplacian(), "Laplacian is singular; add a Dirichlet pin or use pseudoinverse"},
        {DecError::length_mismatch(10, 9), "field length mismatch: expected 10, got 9"},
        {DecError::linear_algebra("pivot vanished"), "linear algebra error: pivot vanished"},
    };
    for (const auto& [e, text] : table) EXPECT_EQ(e.message(), text);
}

}  // namespace

namespace {

// The products spread rows over the threads; each row is formed the same way whatever the
// split, so the assembled Laplacian is bit for bit the same for every thread count.
TEST(DecOperators, LaplacianIndependentOfTheThreadCount) {
    std::vector<std::array<double, 2>> pts;
    std::vector<std::array<std::size_t, 3>> tris;
    // 40 by 40 with irregular offsets up to 0.3, 3042 triangles, enough rows to split among
    // threads.
    const std::size_t n = 40;
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i)
            pts.push_back({i + 0.3 * std::sin(1.1 * i * j), j + 0.3 * std::cos(0.7 * i + j)});
    for (std::size_t j = 0; j + 1 < n; ++j)
        for (std::size_t i = 0; i + 1 < n; ++i) {
            const std::size_t a = j * n + i;
            tris.push_back({a, a + 1, a + n});
            tris.push_back({a + 1, a + n + 1, a + n});
        }
    const auto mesh = TriangleMesh::from_vertices_and_triangles(pts, tris);
    const int saved = omp_get_max_threads();
    // One thread is the reference; 2, 3 and 7 split rows differently.
    omp_set_num_threads(1);
    const auto serial = assemble(mesh).laplacian;
    for (int threads : {2, 3, 7}) {
        omp_set_num_threads(threads);
        const auto parallel = assemble(mesh).laplacian;
        ASSERT_EQ(parallel.nonZeros(), serial.nonZeros());
        for (Eigen::Index k = 0; k < serial.nonZeros(); ++k) {
            ASSERT_EQ(parallel.innerIndexPtr()[k], serial.innerIndexPtr()[k]);
            ASSERT_EQ(parallel.valuePtr()[k], serial.valuePtr()[k]);
        }
    }
    // Restores the thread count for later tests.
    omp_set_num_threads(saved);
}

}  // namespace
