#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "confined/incomplete_cholesky.hpp"
#include "confined/mesh_poisson.hpp"
#include "confined/mesh_stokes.hpp"
#include "confined_disc.hpp"
#include "core/error.hpp"
#include "dec/sparse.hpp"

namespace {

using kestrane::ConfinedQ;
using kestrane::ConfinedStress;
using kestrane::MeshPoisson;
using kestrane::MeshStokes;
using kestrane::SharedDomain;
using kestrane::WallCondition;
using kestrane::test::domain_of;
using Rows = std::vector<std::vector<std::pair<std::size_t, double>>>;

std::vector<std::size_t> first_n(std::size_t n) {
    std::vector<std::size_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = i;
    return v;
}

// Without fill-in (a tridiagonal matrix) IC(0) is the exact Cholesky factor: for the
// second-difference matrix, L_ii = sqrt((i + 2) / (i + 1)) and L_i,i-1 = -sqrt(i / (i + 1)).
TEST(IncompleteCholesky, ExactOnATridiagonalMatrix) {
    const std::size_t n = 6;
    Rows rows(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) rows[i].emplace_back(i - 1, -1.0);
        rows[i].emplace_back(i, 2.0);
    }
    const auto f = kestrane::incomplete_cholesky(rows);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->shift, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const double di = static_cast<double>(i);
        EXPECT_NEAR(f->values[f->row_start[i + 1] - 1], std::sqrt((di + 2) / (di + 1)), 1e-15);
        if (i > 0) {
            EXPECT_NEAR(f->values[f->row_start[i]], -std::sqrt(di / (di + 1)), 1e-15);
        }
    }
    std::vector<double> z;
    f->apply({1, 0, 0, 0, 0, 1}, z);  // the exact inverse maps it to all ones
    for (double v : z) EXPECT_NEAR(v, 1.0, 1e-14);
}

// [[1, 2], [2, 1]] is indefinite: the factor exists once (1 + sigma)^2 > 4, first at
// sigma = 0.001 * 2^10. A negative diagonal never factorises.
TEST(IncompleteCholesky, ShiftScheduleAndGivingUp) {
    const auto shifted = kestrane::incomplete_cholesky(Rows{{{0, 1.0}}, {{0, 2.0}, {1, 1.0}}});
    ASSERT_TRUE(shifted.has_value());
    EXPECT_DOUBLE_EQ(shifted->shift, 1.024);
    EXPECT_FALSE(kestrane::incomplete_cholesky(Rows{{{0, -1.0}}}).has_value());
    // A missing diagonal is stored as zero, duplicates are summed.
    const auto summed = kestrane::incomplete_cholesky(Rows{{{0, 1.5}, {0, 2.5}}, {}});
    EXPECT_FALSE(summed.has_value());
    const auto ok = kestrane::incomplete_cholesky(Rows{{{0, 1.5}, {0, 2.5}}});
    ASSERT_TRUE(ok.has_value());
    EXPECT_DOUBLE_EQ(ok->values[0], 2.0);
}

// Laplacian u = -4 in the unit disc with u = 0 on the wall: u = 1 - r^2, up to the
// discretisation error. The three preconditioners agree on the solution.
TEST(MeshPoisson, QuadraticSolutionWithEveryPreconditioner) {
    const auto d = kestrane::test::disc(8);
    const SharedDomain domain = domain_of(d.confined());
    const std::size_t nb = d.inward_normals.size(), n = d.mesh.n_vertices();
    MeshPoisson direct(domain, first_n(nb));
    ASSERT_EQ(direct.preconditioner(), MeshPoisson::Preconditioner::Direct);
    MeshPoisson ic = direct;
    ic.discard_direct_factor();
    ASSERT_EQ(ic.preconditioner(), MeshPoisson::Preconditioner::IncompleteCholesky);
    MeshPoisson jacobi = ic;
    jacobi.discard_ic_factor();

    const std::vector<double> f(n, -4.0);
    const auto [u, it_direct] = direct.solve(f, nullptr, 1e-12);
    const auto [u_ic, it_ic] = ic.solve(f, nullptr, 1e-12);
    const auto [u_j, it_j] = jacobi.solve(f, nullptr, 1e-12);
    EXPECT_LT(it_direct, it_ic);
    EXPECT_LT(it_ic, it_j);
    for (std::size_t v = 0; v < n; ++v) {
        const double r2 = d.mesh.vertices[v][0] * d.mesh.vertices[v][0] + d.mesh.vertices[v][1] * d.mesh.vertices[v][1];
        if (v < nb) {
            EXPECT_EQ(u[v], 0.0);
        } else {
            EXPECT_NEAR(u[v], 1.0 - r2, 0.03) << v;
        }
        EXPECT_NEAR(u_ic[v], u[v], 1e-9);
        EXPECT_NEAR(u_j[v], u[v], 1e-9);
    }
    // Started from its own answer, a solve has nothing to do.
    EXPECT_EQ(direct.solve(f, &u, 1e-10).second, 0u);
}

TEST(MeshPoisson, LiftedBoundaryValues) {
    const auto d = kestrane::test::disc(8);
    const SharedDomain domain = domain_of(d.confined());
    const std::size_t nb = d.inward_normals.size(), n = d.mesh.n_vertices();
    MeshPoisson poisson(domain, first_n(nb));
    // x^2 - y^2 is harmonic: its wall values give it back inside.
    std::vector<double> g(n);
    for (std::size_t v = 0; v < n; ++v)
        g[v] = d.mesh.vertices[v][0] * d.mesh.vertices[v][0] - d.mesh.vertices[v][1] * d.mesh.vertices[v][1];
    const auto u = poisson.solve_with_boundary(std::vector<double>(n, 0.0), g, 1e-12);
    for (std::size_t v = 0; v < n; ++v) EXPECT_NEAR(u[v], g[v], v < nb ? 0.0 : 0.02) << v;

    MeshPoisson free(domain, {});
    try {
        (void)free.solve_with_boundary(std::vector<double>(n, 0.0), g, 1e-8);
        FAIL();
    } catch (const kestrane::InternalFailure& e) {
        EXPECT_STREQ(e.what(), "solve_with_boundary needs a Dirichlet set");
    }
}

struct StokesFixture {
    kestrane::test::Disc d = kestrane::test::disc(7);
    SharedDomain domain = domain_of(d.confined());
    std::size_t nb = d.inward_normals.size();

    // A swirl-free but stressed texture: the director turns with x.
    ConfinedQ texture() const {
        ConfinedQ q;
        for (const auto& p : d.mesh.vertices) {
            const double angle = 1.3 * p[0] + 0.4 * p[1] * p[1];
            q.qxx.push_back(0.7 * std::cos(2 * angle));
            q.qxy.push_back(0.7 * std::sin(2 * angle));
        }
        return q;
    }
};

TEST(MeshStokes, NoActivityNoFlow) {
    StokesFixture fx;
    MeshStokes stokes(fx.domain, first_n(fx.nb), WallCondition::FreeSlip);
    const auto q = fx.texture();
    for (const auto& [zeta, eta] : {std::pair{0.0, 1.0}, std::pair{1.0, 0.0}}) {
        const auto s = stokes.solve_active(q, zeta, eta, {}, 1e-8);
        EXPECT_EQ(s.iterations, 0u);
        EXPECT_EQ(*std::max_element(s.psi.begin(), s.psi.end()), 0.0);
        EXPECT_EQ(*std::min_element(s.psi.begin(), s.psi.end()), 0.0);
    }
}

// Uniform stress: the basis gradients of every triangle sum to zero, so no force, no source.
TEST(MeshStokes, UniformStressDrivesNothing) {
    StokesFixture fx;
    const std::size_t n = fx.d.mesh.n_vertices();
    for (auto condition : {WallCondition::FreeSlip, WallCondition::NoSlip}) {
        MeshStokes stokes(fx.domain, first_n(fx.nb), condition);
        const ConfinedStress uniform{std::vector<double>(n, 3.0), std::vector<double>(n, -2.0),
                                     std::vector<double>(n, 0.5)};
        for (double s : stokes.source(uniform, 2.0)) EXPECT_NEAR(s, 0.0, 1e-10);
        const auto sol = stokes.solve_full(uniform, 2.0, {}, 1e-8);
        for (double p : sol.psi) EXPECT_NEAR(p, 0.0, 1e-10);
        for (const auto& u : sol.velocity)
            for (double c : u) EXPECT_NEAR(c, 0.0, 1e-9);
    }
}

// Both walls hold the wall list at rest with psi = 0 there; the velocity is the rotated
// vertex gradient; no slip satisfies the discrete Green identity at every wall-list vertex,
// while free slip leaves the fluid slipping along the wall; a warm start never costs more.
TEST(MeshStokes, WallsHoldAndEachWallKeepsItsCondition) {
    StokesFixture fx;
    const auto q = fx.texture();
    // The wall alone, and with the next ring as a run's near-wall layer would add.
    for (std::size_t layer : {0, 36})
    for (auto condition : {WallCondition::FreeSlip, WallCondition::NoSlip}) {
        const auto wall = first_n(fx.nb + layer);
        MeshStokes stokes(fx.domain, wall, condition);
        const auto first = stokes.solve_active(q, 2.0, 1.0, {}, 1e-10);
        double speed = 0.0;
        for (const auto& u : first.velocity) speed = std::max(speed, std::hypot(u[0], u[1]));
        EXPECT_GT(speed, 1e-3);
        for (auto v : wall) {
            EXPECT_EQ(first.psi[v], 0.0);
            EXPECT_EQ(first.omega[v], 0.0);
            EXPECT_EQ(first.velocity[v], (kestrane::SurfaceVector{0.0, 0.0, 0.0}));
        }
        // Planar, counter-clockwise mesh: normals +z, frames along x, u = (-psi_y, psi_x).
        EXPECT_EQ(stokes.normals()[40], (kestrane::SurfaceVector{0.0, 0.0, 1.0}));
        EXPECT_EQ(stokes.frames()[40], (kestrane::SurfaceVector{1.0, 0.0, 0.0}));
        const auto grads = stokes.vertex_gradients(first.psi);
        const std::size_t inner = fx.d.mesh.n_vertices() - 1;
        EXPECT_DOUBLE_EQ(first.velocity[inner][0], -grads[inner][1]);
        EXPECT_DOUBLE_EQ(first.velocity[inner][1], grads[inner][0]);

        // (K psi)_i at the wall, the linear interpolant's weak normal slope (M_i omega_i is
        // zero there for free slip): free slip leaves it as large as the terms it sums, the
        // fluid slipping along the wall. No slip holds its Green identity at every wall vertex
        // with the wall vorticity it reports.
        const auto& k = stokes.poisson().stiffness();
        double slope = 0.0, scale = 0.0;
        for (const auto v : wall) {
            double k_psi = 0.0, k_abs = 0.0;
            for (kestrane::SparseMatrix::InnerIterator it(k, static_cast<Eigen::Index>(v)); it; ++it) {
                k_psi += it.value() * first.psi[static_cast<std::size_t>(it.col())];
                k_abs += std::abs(it.value() * first.psi[static_cast<std::size_t>(it.col())]);
            }
            slope = std::max(slope, std::abs(k_psi));
            scale = std::max(scale, k_abs);
        }
        EXPECT_GT(scale, 0.0);
        const auto residual = stokes.wall_identity_residual(first);
        if (condition == WallCondition::NoSlip) {
            ASSERT_EQ(first.wall_vorticity.size(), wall.size());
            ASSERT_EQ(residual.size(), wall.size());
            for (double r : residual) EXPECT_LT(std::abs(r), 1e-8 * scale);
        } else {
            EXPECT_TRUE(first.wall_vorticity.empty());
            EXPECT_TRUE(residual.empty());
            EXPECT_GT(slope, 0.5 * scale);
        }

        // The same stress again, warm-started from the first answer: never more work.
        const auto second = stokes.solve_active(q, 2.0, 1.0, {&first.omega, &first.psi}, 1e-10);
        EXPECT_LE(second.iterations, first.iterations);
        for (std::size_t v = 0; v < second.psi.size(); ++v) EXPECT_NEAR(second.psi[v], first.psi[v], 1e-9);
    }
}

}  // namespace

// A warm start from another field's answer (as a Picard pass starts from the pass before it)
// moves the answer only within the solve tolerance: every vertex of psi and of the velocity
// stays within 10 tol of the cold solve, relative to the field's largest value.
TEST(MeshStokes, AWarmStartMovesTheAnswerOnlyWithinTheTolerance) {
    StokesFixture fx;
    const auto q = fx.texture();
    ConfinedQ other = q;
    for (std::size_t v = 0; v < other.size(); ++v) std::swap(other.qxx[v], other.qxy[v]);
    for (auto condition : {WallCondition::FreeSlip, WallCondition::NoSlip}) {
        MeshStokes stokes(fx.domain, first_n(fx.nb), condition);
        for (double tol : {1e-6, 1e-10}) {
            const auto cold = stokes.solve_active(q, 2.0, 1.0, {}, tol);
            const auto start = stokes.solve_active(other, 2.0, 1.0, {}, tol);
            const auto warm = stokes.solve_active(q, 2.0, 1.0, {&start.omega, &start.psi}, tol);
            double psi_scale = 0.0, psi_gap = 0.0, u_scale = 0.0, u_gap = 0.0;
            for (std::size_t v = 0; v < cold.psi.size(); ++v) {
                psi_scale = std::max(psi_scale, std::abs(cold.psi[v]));
                psi_gap = std::max(psi_gap, std::abs(warm.psi[v] - cold.psi[v]));
                for (int k = 0; k < 2; ++k) {
                    u_scale = std::max(u_scale, std::abs(cold.velocity[v][k]));
                    u_gap = std::max(u_gap, std::abs(warm.velocity[v][k] - cold.velocity[v][k]));
                }
            }
            EXPECT_GT(psi_gap, 0.0);  // the start did differ
            EXPECT_LE(psi_gap, 10.0 * tol * psi_scale) << psi_gap / psi_scale / tol;
            EXPECT_LE(u_gap, 10.0 * tol * u_scale) << u_gap / u_scale / tol;
        }
    }
}
