/*
 * Tests the three-dimensional dry step of the Q tensor and the functions it is built from. Each
 * vertex stores five components at flat index (i * ny + j) * nz + l on a periodic grid.
 * dry_step_3d is checked several ways: against the seven-point Laplacian, against a uniform
 * uniaxial state, and against euler_update_3d of molecular_field_3d. Other tests cover the
 * external field, noise draws, co-rotation under a rigid rotation, and advection in beris_rhs_3d,
 * each with expected values worked out in the test.
 */
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "core/field3d.hpp"
#include "core/params3d.hpp"
#include "grid3d/dynamics.hpp"

namespace {

using kestrane::ActiveNematicParams3D;
using kestrane::QField3D;
using kestrane::VelocityField3D;
namespace g3 = kestrane::grid3d;

// Every Landau coefficient, field and the noise off.
ActiveNematicParams3D diffusion_only() {
    auto p = ActiveNematicParams3D::default_test();
    p.zeta_eff = 0.0;
    p.a_landau = 0.0;
    p.c_landau = 0.0;
    p.b_landau = 0.0;
    return p;
}

QField3D random_field(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, double dx,
                      unsigned seed) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(-0.3, 0.3);
    auto q = QField3D::zeros(nx, ny, nz, dx);
    for (double& v : q.values) v = u(gen);
    return q;
}

TEST(DryStep, PureDiffusionIsTheSevenPointStencil) {
    auto p = diffusion_only();
    p.k_r = 0.7;
    p.gamma_r = 1.3;
    const auto q0 = random_field(3, 4, 5, 0.8, 1);
    auto q = q0;
    std::uint64_t step = 0;
    g3::dry_step_3d(q, p, step);
    EXPECT_EQ(step, 1u);
    // kk is k_r gamma_r dt / dx squared. One explicit step adds kk times the sum of the six
    // neighbours minus six times the centre.
    const double kk = p.k_r * p.gamma_r * p.dt / (0.8 * 0.8);
    const std::uint64_t nx = 3, ny = 4, nz = 5;
    for (std::uint64_t i = 0; i < nx; ++i)
        for (std::uint64_t j = 0; j < ny; ++j)
            for (std::uint64_t l = 0; l < nz; ++l) {
                const auto at = [&](std::uint64_t a, std::uint64_t b, std::uint64_t c) {
                    // The grid is periodic; the minus neighbour is written as i + nx - 1 so that
                    // the unsigned index cannot wrap below zero.
                    return ((a % nx) * ny + b % ny) * nz + c % nz;
                };
                const std::size_t k = at(i, j, l);
                for (int c = 0; c < 5; ++c) {
                    const auto v = [&](std::size_t m) { return q0.values[5 * m + c]; };
                    const double sum = v(at(i + 1, j, l)) + v(at(i + nx - 1, j, l)) +
                                       v(at(i, j + 1, l)) + v(at(i, j + ny - 1, l)) +
                                       v(at(i, j, l + 1)) + v(at(i, j, l + nz - 1));
                    // The components are checked one by one, since diffusion alone does not mix
                    // them.
                    EXPECT_NEAR(q.values[5 * k + c], v(k) + kk * (sum - 6.0 * v(k)), 1e-15);
                }
            }
}

TEST(DryStep, UniformUniaxialFieldScalesAlongItsDirector) {
    auto p = ActiveNematicParams3D::default_test();  // b_landau = 0, no field, no noise
    const double s0 = 0.4;
    // n = (1, 1, 1)/sqrt 3: Q = s0 (n n - I/3) has zero diagonal.
    const double off = s0 / 3.0;
    // Stored components are Q11, Q12, Q13, Q22, Q23. With n n all 1/3, the diagonal is s0 (1/3 -
    // 1/3) = 0 and every off-diagonal entry is s0 / 3. The field is uniform, so the Laplacian adds
    // nothing.
    auto q = QField3D::uniform(3, 3, 3, 1.0, 0.0, off, off, 0.0, off);
    // tr Q squared sums the six off-diagonal squares, since the diagonal is zero.
    const double tr = 6.0 * off * off;
    // With b_landau zero, H = (-a_eff - 2 c tr Q squared) Q, so one Euler step multiplies Q by
    // this factor.
    const double factor = 1.0 + p.gamma_r * p.dt * (-p.a_eff() - 2.0 * p.c_landau * tr);
    std::uint64_t step = 0;
    g3::dry_step_3d(q, p, step);
    for (std::size_t k = 0; k < q.len(); ++k) {
        // The zero diagonal must stay exactly zero.
        EXPECT_EQ(q.values[5 * k], 0.0);
        EXPECT_EQ(q.values[5 * k + 3], 0.0);
        for (int c : {1, 2, 4}) EXPECT_NEAR(q.values[5 * k + c], factor * off, 1e-16);
    }
    auto zero = QField3D::zeros(2, 2, 2, 1.0);
    // A zero field stays exactly zero, since nothing here drives it.
    g3::dry_step_3d(zero, p, step);
    for (double v : zero.values) EXPECT_EQ(v, 0.0);
}

TEST(DryStep, AgreesWithTheMolecularFieldAndTheCubicTerm) {
    auto p = ActiveNematicParams3D::default_test();
    p.b_landau = 0.8;
    p.chi_a = 0.5;
    p.omega_b = 3.0;
    const auto q0 = random_field(4, 3, 5, 1.1, 2);
    auto q = q0;
    std::uint64_t step = 7;
    g3::dry_step_3d(q, p, step);
    // The counter was 7, so the molecular field is taken at time 7 dt; with omega_b 3, the
    // rotating external field depends on that time.
    const auto h = g3::molecular_field_3d(q0, p, 7 * p.dt);
    const auto expect = g3::euler_update_3d(q0, h, p.dt * p.gamma_r);
    for (std::size_t k = 0; k < q.values.size(); ++k) EXPECT_NEAR(q.values[k], expect.values[k], 1e-14);
    // And the cubic term against its plain matrix form at one vertex.
    const double* v = &q0.values[0];
    // full_tensor expands the five stored values into a row-major 3 x 3 matrix; entries 0, 1, 2, 4
    // and 5 are the stored ones.
    const auto m = kestrane::full_tensor(v);
    double q2[9] = {}, tr = 0.0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int s = 0; s < 3; ++s) q2[3 * r + c] += m[3 * r + s] * m[3 * s + c];
    tr = q2[0] + q2[4] + q2[8];
    auto p0 = p;
    // With chi_a and k_r zero, h0 keeps only the bulk Landau terms, checked here at vertex 0.
    p0.chi_a = 0.0;
    p0.k_r = 0.0;
    const auto h0 = g3::molecular_field_3d(q0, p0, 0.0);
    const int stored[5] = {0, 1, 2, 4, 5};
    for (int c = 0; c < 5; ++c) {
        const int e = stored[c];
        // The cubic term is -3 b (Q squared minus tr Q squared / 3 times I); e % 4 == 0 picks the
        // diagonal entries 0 and 4.
        const double cubic = -3.0 * p.b_landau * (q2[e] - (e % 4 == 0 ? tr / 3.0 : 0.0));
        EXPECT_NEAR(h0.values[c], -p.a_eff() * v[c] - 2.0 * p.c_landau * tr * v[c] + cubic, 1e-15);
    }
}

TEST(DryStep, ResultDoesNotDependOnTheThreadCount) {
    auto p = ActiveNematicParams3D::default_test();
    p.b_landau = 0.3;
    // Large enough that a step is worth several threads.
    const auto q0 = random_field(40, 40, 40, 1.0, 3);
    std::vector<std::vector<double>> results;
    for (int threads : {1, 2, 3}) {
        // Three steps are run for each of 1, 2 and 3 threads, and the results must match bit for
        // bit.
        omp_set_num_threads(threads);
        auto q = q0;
        std::uint64_t step = 0;
        for (int s = 0; s < 3; ++s) g3::dry_step_3d(q, p, step);
        results.push_back(q.values);
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
}

TEST(DryStep, EmptyGridsAreFine) {
    const auto p = ActiveNematicParams3D::default_test();
    // Each axis in turn is empty.
    for (auto dims : {std::array<std::uint64_t, 3>{0, 3, 3}, {3, 0, 3}, {3, 3, 0}}) {
        auto q = QField3D::zeros(dims[0], dims[1], dims[2], 1.0);
        std::uint64_t step = 0;
        g3::dry_step_3d(q, p, step);
        EXPECT_TRUE(q.values.empty());
        EXPECT_TRUE(g3::molecular_field_3d(q, p, 0.0).values.empty());
    }
}

TEST(ExternalField, StaticAndRotating) {
    auto p = ActiveNematicParams3D::default_test();
    p.chi_a = 1.0;
    p.b0 = 1.0;
    p.omega_b = 0.0;
    // With chi_a and b0 both 1 and the field along x, the tensor is traceless: 2/3 on Q11 and -1/3
    // on Q22.
    const auto f = g3::external_field_3d(p, 5.0);
    const std::array<double, 5> f0{2.0 / 3.0, 0.0, 0.0, -1.0 / 3.0, 0.0};
    for (int c = 0; c < 5; ++c) EXPECT_NEAR(f[c], f0[c], 1e-15);
    // This frequency turns the field a quarter turn in one dt, from x to y, so Q11 and Q22 swap.
    // The z entries stay exactly zero.
    p.omega_b = std::numbers::pi / (2.0 * p.dt);
    const auto f1 = g3::external_field_3d(p, 1 * p.dt);
    EXPECT_NEAR(f1[0], -1.0 / 3.0, 1e-15);
    EXPECT_NEAR(f1[1], 0.0, 1e-15);
    EXPECT_NEAR(f1[3], 2.0 / 3.0, 1e-15);
    EXPECT_EQ(f1[2], 0.0);
    EXPECT_EQ(f1[4], 0.0);
    // A zero strength never evaluates its rotation: an infinite frequency stays harmless.
    p.chi_a = 0.0;
    p.omega_b = std::numeric_limits<double>::infinity();
    EXPECT_EQ(g3::external_field_3d(p, 1.0), (std::array<double, 5>{0, 0, 0, 0, 0}));
    p.chi_a = std::nan("");  // NaN counts as present
    EXPECT_TRUE(std::isnan(g3::external_field_3d(p, 1.0)[0]));
}

TEST(Noise, StatedDrawsOfTheFirstTwoSteps) {
    auto p = diffusion_only();
    p.k_r = 0.0;
    p.noise_amp = 1.0;
    p.dt = 0.01;
    // k_r is 0 and the Landau terms are off, so the step only adds noise. It has two vertices, and
    // each gets 0.1 times its stated draw.
    auto q = QField3D::zeros(1, 1, 2, 1.0);
    std::uint64_t step = 0;
    g3::dry_step_3d(q, p, step);
    const double v0[5] = {-0.01797101068899349, -2.010085247485596, 1.6970632940447328,
                          1.850656695605623, -0.15213772218689198};
    const double v1[5] = {1.3766190034167047, 1.2659169942748392, -0.05275435122539631,
                          0.3317337090766058, -0.5830172631126677};
    for (int c = 0; c < 5; ++c) {
        EXPECT_NEAR(q.values[c], 0.1 * v0[c], 1e-15);
        EXPECT_NEAR(q.values[5 + c], 0.1 * v1[c], 1e-15);
    }
    auto q2 = QField3D::zeros(1, 1, 2, 1.0);
    // Calling it directly with step 1 gives the first vertex's draws for the second step; these
    // differ from the step-0 draws, so draws depend on both step and vertex.
    g3::add_noise_3d(q2, 1, g3::kDryNoiseKey, 1.0, 1.0);
    const double n1[5] = {-0.19130599888314598, 0.7430004910545708, -1.1020503500970633,
                          -0.07321607824117746, -0.40305792592577194};
    for (int c = 0; c < 5; ++c) EXPECT_NEAR(q2.values[c], n1[c], 1e-15);
    // Off unless the amplitude is positive.
    auto quiet = QField3D::zeros(1, 1, 2, 1.0);
    // Zero, negative and NaN amplitudes must all leave the field untouched.
    for (double amp : {0.0, -1.0, std::nan("")}) g3::add_noise_3d(quiet, 0, 1, 1.0, amp);
    for (double v : quiet.values) EXPECT_EQ(v, 0.0);
}

TEST(Corotation, RigidRotationIsTheCommutator) {
    const std::uint64_t n = 7;
    const double omega = 0.3;
    auto u = VelocityField3D::zeros(n, n, n, 1.0);
    for (std::size_t k = 0; k < u.len(); ++k) {
        // k / (n * n) is the x index and (k / n) % n is the y index.
        const double x = static_cast<double>(k / (n * n)), y = static_cast<double>((k / n) % n);
        // Rigid rotation about z, u = (-omega y, omega x, 0), has the same vorticity everywhere.
        u.values[3 * k] = -omega * y;
        u.values[3 * k + 1] = omega * x;
    }
    const auto q = random_field(n, n, n, 1.0, 4);
    const auto s = g3::corotation_3d(u, q, 0.0);
    // Only interior x and y are checked, because the linear flow jumps where the periodic grid
    // wraps; l is fixed at 3.
    for (std::size_t i = 1; i + 1 < n; ++i)
        for (std::size_t j = 1; j + 1 < n; ++j) {
            const std::size_t k = (i * n + j) * n + 3;
            const auto m = kestrane::full_tensor(&q.values[5 * k]);
            // Omega = [[0, w, 0], [-w, 0, 0], [0, 0, 0]].
            double om[9] = {0, omega, 0, -omega, 0, 0, 0, 0, 0}, c[9] = {};
            for (int r = 0; r < 3; ++r)
                for (int b = 0; b < 3; ++b)
                    for (int t = 0; t < 3; ++t)
                        c[3 * r + b] += om[3 * r + t] * m[3 * t + b] - m[3 * r + t] * om[3 * t + b];
            const int stored[5] = {0, 1, 2, 4, 5};
            for (int a = 0; a < 5; ++a) EXPECT_NEAR(s.values[5 * k + a], c[stored[a]], 1e-14);
        }
    // A uniform flow: no co-rotation, and the right-hand side is gamma_r H.
    const auto uniform = VelocityField3D::uniform(n, n, n, 1.0, {0.0, 0.0, 0.0});
    auto p = ActiveNematicParams3D::default_test();
    p.gamma_r = 2.0;
    // A uniform flow has zero gradient, so co-rotation vanishes whatever the third argument is.
    for (double v : g3::corotation_3d(uniform, q, 0.9).values) EXPECT_EQ(v, 0.0);
    const auto rhs = g3::beris_rhs_3d(q, &uniform, p, 0.0);
    const auto h = g3::molecular_field_3d(q, p, 0.0);
    // With a still, uniform flow, the right-hand side must be exactly gamma_r times H, with
    // gamma_r 2.
    for (std::size_t k = 0; k < h.values.size(); ++k) EXPECT_EQ(rhs.values[k], 2.0 * h.values[k]);
}

TEST(BerisRhs, AdvectionByAUniformFlow) {
    const std::uint64_t n = 5;
    auto p = diffusion_only();
    p.k_r = 0.0;
    auto q = QField3D::zeros(n, n, n, 0.5);
    // Only Q12 is nonzero, and it equals the z index l.
    for (std::size_t k = 0; k < q.len(); ++k) q.values[5 * k + 1] = static_cast<double>(k % n);  // q12 = l
    const auto u = VelocityField3D::uniform(n, n, n, 0.5, {0.0, 0.0, 2.0});
    const auto rhs = g3::beris_rhs_3d(q, &u, p, 0.0);
    const std::size_t k = (1 * n + 2) * n + 2;  // interior in z
    // With k_r and the Landau terms off and a uniform flow, only advection is left. The flow is 2
    // along z, and l runs 1 to 3 across the vertex, so -2 (3 - 1) / (2 * 0.5) = -4.
    EXPECT_DOUBLE_EQ(rhs.values[5 * k + 1], -2.0 * (3.0 - 1.0) / (2.0 * 0.5));
    // Q11 is zero everywhere, so its right-hand side is exactly zero.
    EXPECT_EQ(rhs.values[5 * k], 0.0);
}

}  // namespace
