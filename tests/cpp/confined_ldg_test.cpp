/*
 * Tests ConfinedLdg, the Q-tensor solver, on the hand-built discs of confined_disc.hpp, where the
 * outer ring's vertices 0 .. n_boundary - 1 form the wall. A ConfinedQ holds qxx and qxy per
 * vertex, and wall entries are held at the solver's anchor tensors. The tests cover construction
 * summaries, seeded random starts, implicit steps with and without flow, the conjugate-gradient
 * cap, the relax loop, reconstructed gradients, free energy, molecular field and stress, and the
 * lengths it refuses. All of them share one fixed set of constants.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "confined/confined_ldg.hpp"
#include "confined_disc.hpp"
#include "core/error.hpp"

namespace {

using kestrane::Block2;
using kestrane::ConfinedConstants;
using kestrane::ConfinedLdg;
using kestrane::ConfinedQ;
using kestrane::TriangleMesh;
using kestrane::test::Disc;
using kestrane::test::disc;

ConfinedConstants constants() { return ConfinedConstants::from_lengths(0.5, 0.2, 0.1); }

// With with_wall false, the disc is meshed with no wall vertices, so nothing is tied to an anchor.
ConfinedLdg make(const Disc& d, bool with_wall = true, double q_anchor = 1.0) {
    return ConfinedLdg(kestrane::test::domain_of(d.confined(with_wall)), constants(), q_anchor);
}

ConfinedQ uniform(std::size_t n, double qxx, double qxy) {
    return ConfinedQ{std::vector<double>(n, qxx), std::vector<double>(n, qxy)};
}

// disc(4) lists 24 wall vertices (6 × 4) first, so index 23 is flagged and index 24 is not. The
// rings of 18 and 12 follow, which puts the six first-ring vertices at 54 to 59 and the centre at
// 60.
TEST(ConfinedLdg, ConstructionSummaries) {
    const auto d = disc(4);
    const auto ldg = make(d);
    EXPECT_EQ(ldg.n_boundary(), 24u);
    EXPECT_EQ(ldg.boundary_flags()[23], 1);
    EXPECT_EQ(ldg.boundary_flags()[24], 0);
    EXPECT_EQ(ldg.lumped_mass(), ldg.operators().star0);
    EXPECT_EQ(ldg.laplacian_diagonal()[30], ldg.operators().laplacian.coeff(30, 30));
    // The centre is the last vertex; its neighbours are the six of the first ring.
    const std::size_t centre = d.mesh.n_vertices() - 1;
    EXPECT_EQ(ldg.neighbours(centre), (std::vector<std::size_t>{54, 55, 56, 57, 58, 59}));
    EXPECT_DOUBLE_EQ(constants().s0(), std::sqrt(2.0));
}

// Wall vertices take the anchor exactly. Interior vertices have qxx² + qxy² = s0²/4 with a seeded
// random angle, and the director angle is half of atan2(qxy, qxx). The spread check rules out an
// interior that shares one value, and the last two checks show the seed fixes the field.
TEST(ConfinedLdg, RandomFieldIsAnchoredAndAtTheBulkMagnitude) {
    const auto d = disc(4);
    const auto ldg = make(d);
    const double s0 = constants().s0();
    const auto q = ldg.random_field(7);
    for (std::size_t k = 0; k < ldg.n_boundary(); ++k) {
        EXPECT_EQ(q.qxx[k], ldg.anchor()[k][0]);
        EXPECT_EQ(q.qxy[k], ldg.anchor()[k][1]);
        // With q_anchor = 1 the director is the wall tangent, perpendicular to the normal.
        const double director = std::atan2(q.qxy[k], q.qxx[k]) / 2.0;
        const auto& n = d.inward_normals[k];
        EXPECT_NEAR(std::cos(director) * n[0] + std::sin(director) * n[1], 0.0, 1e-12);
    }
    double spread = 0.0;
    for (std::size_t i = ldg.n_boundary(); i < q.size(); ++i) {
        EXPECT_NEAR(q.qxx[i] * q.qxx[i] + q.qxy[i] * q.qxy[i], s0 * s0 / 4.0, 1e-14);
        spread += std::abs(q.qxx[i] - q.qxx[ldg.n_boundary()]);
    }
    EXPECT_GT(spread, 0.1);
    EXPECT_EQ(ldg.random_field(7).qxy, q.qxy);
    EXPECT_NE(ldg.random_field(8).qxy, q.qxy);
}

// At the bulk magnitude the explicit part is the identity (beta = 0), and a uniform field is
// in the null space of the stiffness, so a step without flow changes nothing.
TEST(ConfinedLdg, UniformEquilibriumIsAFixedPoint) {
    const auto d = disc(4);
    // Built without a wall, so no vertex is reset to an anchor and a uniform field can stay
    // uniform.
    const auto ldg = make(d, false);
    const double s0 = constants().s0();
    // Both components use magnitude s0/2 at angle 0.6, the same magnitude random_field gives
    // interior vertices.
    const double qxx = s0 / 2.0 * std::cos(0.6), qxy = s0 / 2.0 * std::sin(0.6);
    auto q = uniform(d.mesh.n_vertices(), qxx, qxy);
    const std::size_t n = q.size();
    // The zero 2-vectors and zero Block2 per vertex are the flow inputs. Block2 is the type
    // velocity_gradient_from_stream returns.
    const auto report = ldg.step(q, std::vector<std::array<double, 2>>(n, {0.0, 0.0}),
                                 std::vector<Block2>(n, Block2{0, 0, 0, 0}), 1e-4, 1e-8);
    EXPECT_LE(report.iterations, 2u);
    EXPECT_LT(report.worst_change, 1e-12);
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_NEAR(q.qxx[i], qxx, 1e-12);
        EXPECT_NEAR(q.qxy[i], qxy, 1e-12);
    }
}

TEST(ConfinedLdg, StepsKeepTheAnchorsAndPassiveStepMatchesAStepWithoutFlow) {
    const auto d = disc(5);
    // q_anchor = 2.0 here, so the anchors differ from the default.
    const auto ldg = make(d, true, 2.0);
    auto a = ldg.random_field(3);
    auto b = a;
    const std::size_t n = a.size();
    const auto report = ldg.step(a, std::vector<std::array<double, 2>>(n, {0.0, 0.0}),
                                 std::vector<Block2>(n, Block2{0, 0, 0, 0}), 1e-5, 1e-8);
    const double worst = ldg.passive_step(b, 1e-5, 1e-8);
    EXPECT_GT(report.iterations, 0u);
    EXPECT_GT(report.worst_change, 0.0);
    // Within 1e-14, a step with zero flow is the same computation as passive_step, both in its
    // worst change and in every qxx.
    EXPECT_NEAR(worst, report.worst_change, 1e-14);
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(a.qxx[i], b.qxx[i], 1e-14);
    for (std::size_t k = 0; k < ldg.n_boundary(); ++k) EXPECT_EQ(a.qxy[k], ldg.anchor()[k][1]);

    // A tiny step barely moves the field and converges at once.
    auto c = ldg.random_field(3);
    // At dt = 1e-14 the start is already close to the answer, so the solve should finish within 3
    // iterations.
    const auto tiny = ldg.step(c, std::vector<std::array<double, 2>>(n, {0.0, 0.0}),
                               std::vector<Block2>(n, Block2{0, 0, 0, 0}), 1e-14, 1e-8);
    EXPECT_LT(tiny.worst_change, 1e-8);
    EXPECT_LE(tiny.iterations, 3u);
}

// A field linear in x and y has constant partial derivatives, so every vertex, including wall and
// centre, must recover them to 1e-15.
TEST(ConfinedLdg, VertexGradientsOfALinearFieldAreExact) {
    const auto d = disc(4);
    const auto ldg = make(d, false);
    const std::size_t n = d.mesh.n_vertices();
    ConfinedQ q = uniform(n, 0.0, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        q.qxx[i] = 1e-3 * d.mesh.vertices[i][0];
        q.qxy[i] = 1e-3 * d.mesh.vertices[i][1];
    }
    const auto grads = ldg.vertex_gradients(q);
    for (const auto& g : grads) {
        EXPECT_NEAR(g[0], 1e-3, 1e-15);
        EXPECT_NEAR(g[1], 0.0, 1e-15);
        EXPECT_NEAR(g[2], 0.0, 1e-15);
        EXPECT_NEAR(g[3], 1e-3, 1e-15);
    }
}

// With u = (-dpsi/dy, dpsi/dx), this psi gives ux = 2 - B x - C y and uy = 0.4 + A x + B y. The
// velocity gradient is therefore the constant -B, A, -C, B in Block2 order, and a quadratic fit
// must reproduce it at each vertex that has enough neighbours.
TEST(ConfinedLdg, VelocityGradientOfAQuadraticStreamFunction) {
    const auto d = disc(5);
    const auto ldg = make(d);
    const double A = 0.7, B = -0.3, C = 1.1;
    std::vector<double> psi(d.mesh.n_vertices());
    for (std::size_t i = 0; i < psi.size(); ++i) {
        const double x = d.mesh.vertices[i][0], y = d.mesh.vertices[i][1];
        psi[i] = 0.4 * x - 2.0 * y + A * x * x / 2.0 + B * x * y + C * y * y / 2.0;
    }
    const auto g = ldg.velocity_gradient_from_stream(psi);
    for (std::size_t i = 0; i < psi.size(); ++i) {
        if (ldg.neighbours(i).size() < 5) {
            // Fewer neighbours than unknowns: a singular fit leaves the block at zero.
            EXPECT_EQ(g[i], (Block2{0, 0, 0, 0})) << i;
            continue;
        }
        EXPECT_NEAR(g[i][0], -B, 1e-9) << i;  // dux/dx, ux = -dpsi/dy
        EXPECT_NEAR(g[i][1], A, 1e-9) << i;   // duy/dx, uy = dpsi/dx
        EXPECT_NEAR(g[i][2], -C, 1e-9) << i;  // dux/dy
        EXPECT_NEAR(g[i][3], B, 1e-9) << i;   // duy/dy
    }
}

// relax(q, dt, max_steps, tol) returns (steps taken, last change). With zero steps it reports
// infinity and leaves q untouched. A tolerance of twice the first change stops after one step,
// bit-identical to passive_step. A tolerance of 0 is never met, so all 3 steps run.
TEST(ConfinedLdg, RelaxCountsAndStops) {
    const auto d = disc(4);
    const auto ldg = make(d);
    auto q = ldg.random_field(1);
    const auto before = q;
    const auto none = ldg.relax(q, 1e-5, 0, 1.0);
    EXPECT_EQ(none.first, 0u);
    EXPECT_EQ(none.second, std::numeric_limits<double>::infinity());
    EXPECT_EQ(q.qxx, before.qxx);

    auto reference = before;
    const double first = ldg.passive_step(reference, 1e-5, 1e-10);
    const auto loose = ldg.relax(q, 1e-5, 10, first * 2.0);
    EXPECT_EQ(loose.first, 1u);
    EXPECT_EQ(loose.second, first);
    EXPECT_EQ(q.qxx, reference.qxx);

    const auto strict = ldg.relax(q, 1e-5, 3, 0.0);
    EXPECT_EQ(strict.first, 3u);
}

// The cap holds even with a zero tolerance: more than 10 iterations run, but never more than
// kMaxCgIterations, and the result stays finite.
TEST(ConfinedLdg, ConjugateGradientStopsAtTheIterationCap) {
    const auto d = disc(6);
    const auto ldg = make(d);
    auto q = ldg.random_field(5);
    const std::size_t n = q.size();
    // A zero tolerance is never met; the solve ends within the cap all the same.
    auto strict = q;
    const auto report = ldg.step(strict, std::vector<std::array<double, 2>>(n, {0.0, 0.0}),
                                 std::vector<Block2>(n, Block2{0, 0, 0, 0}), 1e-3, 0.0);
    EXPECT_GT(report.iterations, 10u);
    EXPECT_LE(report.iterations, ConfinedLdg::kMaxCgIterations);
    for (double v : strict.qxx) EXPECT_TRUE(std::isfinite(v));

    // A capped solve returns the cap and the iterate it reached, between start and solution.
    const double tau = constants().k_frank * 1e-3 / constants().gamma;
    std::vector<double> b(n);
    // The right side is the mass-weighted qxx, with wall rows replaced by the anchor values so the
    // solve holds the wall at its anchors.
    for (std::size_t i = 0; i < n; ++i) b[i] = ldg.lumped_mass()[i] * q.qxx[i];
    for (std::size_t k = 0; k < ldg.n_boundary(); ++k) b[k] = ldg.anchor()[k][0];
    auto capped = q.qxx;
    auto full = q.qxx;
    // solve_implicit takes its starting guess in x and overwrites it. It returns the iterations
    // used, so a cap of 3 returns 3, and the uncapped solve needs more.
    EXPECT_EQ(ldg.solve_implicit(b, capped, tau, 1e-12, 3), 3u);
    EXPECT_GT(ldg.solve_implicit(b, full, tau, 1e-12), 3u);
    double to_full = 0.0, start_to_full = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        to_full += std::abs(capped[i] - full[i]);
        start_to_full += std::abs(q.qxx[i] - full[i]);
    }
    EXPECT_GT(to_full, 0.0);
    // The capped iterate must lie closer to the full solution, in the sum of absolute differences,
    // than the start did.
    EXPECT_LT(to_full, start_to_full);
}

// Independent computation: a field linear in x and y has the same gradient everywhere, and
// the lumped mass is a third of each incident triangle's area (from cross products here).
TEST(ConfinedLdg, FreeEnergyOfALinearField) {
    const auto d = disc(3);
    const auto ldg = make(d, false);
    const auto k = constants();
    const std::size_t n = d.mesh.n_vertices();
    ConfinedQ q = uniform(n, 0.0, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = d.mesh.vertices[i][0], y = d.mesh.vertices[i][1];
        q.qxx[i] = 0.3 + 0.2 * x - 0.1 * y;
        q.qxy[i] = -0.4 + 0.05 * x + 0.3 * y;
    }
    std::vector<double> mass(n, 0.0);
    for (const auto& t : d.mesh.triangles) {
        const auto& a = d.mesh.vertices[t[0]];
        const auto& b = d.mesh.vertices[t[1]];
        const auto& c = d.mesh.vertices[t[2]];
        const double area = 0.5 * std::abs((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]));
        for (auto v : t) mass[v] += area / 3.0;
    }
    const double grad2 = 0.2 * 0.2 + 0.1 * 0.1 + 0.05 * 0.05 + 0.3 * 0.3;
    double expected = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // For a traceless symmetric Q, tr(Q²) = 2(qxx² + qxy²). grad2 sums the four squared
        // constant slopes 0.2, 0.1, 0.05 and 0.3.
        const double tr = 2.0 * (q.qxx[i] * q.qxx[i] + q.qxy[i] * q.qxy[i]);
        expected += mass[i] * (k.k_frank * grad2 + k.a_landau / 2.0 * tr + k.c_landau / 4.0 * tr * tr);
    }
    // The tolerance is relative, 1e-9 of the expected energy.
    EXPECT_NEAR(ldg.free_energy(q), expected, 1e-9 * std::abs(expected));
}

// A uniform field away from the bulk magnitude: no gradients, H = -(a + 2 c q2) Q parallel to
// Q, so the stress reduces to scalars times Q and has no antisymmetric part.
TEST(ConfinedLdg, StressOfAUniformFieldAndTheElasticMask) {
    const auto d = disc(3);
    const auto ldg = make(d, false);
    const auto k = constants();
    const double qxx = 0.3, qxy = -0.2, q2 = qxx * qxx + qxy * qxy;
    const auto q = uniform(d.mesh.n_vertices(), qxx, qxy);
    // Here q2 = 0.09 + 0.04 = 0.13, so h = -(a_landau + 0.26 c_landau).
    const double h = -(k.a_landau + 2.0 * k.c_landau * q2);
    const auto [hxx, hxy] = ldg.molecular_field(q);
    EXPECT_NEAR(hxx[10], h * qxx, 1e-9 * std::abs(h));
    EXPECT_NEAR(hxy[10], h * qxy, 1e-9 * std::abs(h));

    // Vertices 0 and 5 are masked and keep only -zeta Q, exactly. Vertex 10 gets the full stress 2
    // (Q:H) qxx - lambda h qxx - zeta qxx, where Q:H = h × q2.
    const auto s = ldg.stress(q, {0, 5});
    const double qh = h * q2;
    const double full_xx = 2.0 * qh * qxx - k.lambda * h * qxx - k.zeta * qxx;
    EXPECT_NEAR(s.sigma_xx[10], full_xx, 1e-9 * std::abs(full_xx));
    EXPECT_NEAR(s.sigma_anti[10], 0.0, 1e-9 * std::abs(h));
    EXPECT_EQ(s.sigma_xx[5], -k.zeta * qxx);
    EXPECT_EQ(s.sigma_xy[0], -k.zeta * qxy);
    EXPECT_EQ(s.sigma_anti[0], 0.0);
}

// disc(2) has 19 vertices (12 + 6 + 1), so a 3-value field, a 1-value stream, empty flow vectors
// and a mask index equal to q.size() all mismatch it and throw InternalFailure.
TEST(ConfinedLdg, MismatchedLengthsAreInternalFailures) {
    const auto d = disc(2);
    const auto ldg = make(d);
    ConfinedQ short_field = uniform(3, 0.0, 0.0);
    EXPECT_THROW(ldg.impose_anchoring(short_field), kestrane::InternalFailure);
    EXPECT_THROW((void)ldg.velocity_gradient_from_stream({1.0}), kestrane::InternalFailure);
    auto q = ldg.random_field(0);
    EXPECT_THROW((void)ldg.step(q, {}, {}, 1e-5, 1e-8), kestrane::InternalFailure);
    EXPECT_THROW((void)ldg.stress(q, {q.size()}), kestrane::InternalFailure);
}

}  // namespace
