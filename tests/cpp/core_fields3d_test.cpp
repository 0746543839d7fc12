/*
 * Checks the 3D tensor tools: a symmetric 3 × 3 eigen-solver, random and uniform Q fields with
 * their order observables, the periodic Laplacian, the velocity gradient at one vertex, and the
 * parameter stability check. Q fields hold five values per vertex and velocity fields three, at
 * values[5 * k + c] and values[3 * k + c]. The vertex index runs with z fastest, so k % nz is the
 * z index. Bad input raises InternalFailure, except in validate, which returns an error whose
 * display() gives the message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/error.hpp"
#include "core/field3d.hpp"
#include "core/params3d.hpp"
#include "core/sym_eigen3.hpp"

namespace {

using kestrane::QField3D;
using kestrane::VelocityField3D;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A random symmetric matrix: eigen-pairs, orthonormal columns and the largest-first order.
TEST(SymEigen3, VectorsAreOrthonormalEigenvectorsLargestFirst) {
    // The fixed seed makes every trial repeatable. Only the upper triangle is drawn and then
    // mirrored, so each matrix is symmetric.
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int trial = 0; trial < 200; ++trial) {
        std::array<double, 9> m{};
        for (int r = 0; r < 3; ++r) {
            for (int c = r; c < 3; ++c) m[3 * r + c] = m[3 * c + r] = u(gen);
        }
        // Every fourth matrix nearly degenerate: two eigenvalues 1e-12 apart.
        if (trial % 4 == 0) m = {0.5, 0.0, 0.0, 0.0, 0.5 + 1e-12, 0.0, 0.0, 0.0, -1.0 + u(gen) * 1e-3};
        const auto e = kestrane::sym_eigen3(m);
        EXPECT_GE(e.values[0], e.values[1]);
        EXPECT_GE(e.values[1], e.values[2]);
        for (int a = 0; a < 3; ++a) {
            for (int r = 0; r < 3; ++r) {
                double mv = 0.0;
                // vectors is stored by column: vectors[3 * r + a] is row r of eigenvector a. So mv
                // is row r of M times v_a.
                for (int c = 0; c < 3; ++c) mv += m[3 * r + c] * e.vectors[3 * c + a];
                EXPECT_NEAR(mv, e.values[a] * e.vectors[3 * r + a], 1e-13);
            }
            for (int b = 0; b < 3; ++b) {
                double dot = 0.0;
                for (int r = 0; r < 3; ++r) dot += e.vectors[3 * r + a] * e.vectors[3 * r + b];
                EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, 1e-13);
            }
        }
        const auto values = kestrane::sym_eigenvalues3(m);
        // sym_eigenvalues3 returns the values smallest first, so values[a] pairs with e.values[2 -
        // a].
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(values[a], e.values[2 - a], 1e-14);
    }
}

TEST(SymEigen3, NonFiniteInputEndsWithNaN) {
    for (double bad : {kNaN, kInf}) {
        // A single non-finite entry must turn every eigenvalue and eigenvector component into NaN,
        // not only those that touch it.
        const std::array<double, 9> m{bad, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 2.0};
        for (double v : kestrane::sym_eigenvalues3(m)) EXPECT_TRUE(std::isnan(v));
        const auto e = kestrane::sym_eigen3(m);
        for (double v : e.values) EXPECT_TRUE(std::isnan(v));
        for (double v : e.vectors) EXPECT_TRUE(std::isnan(v));
    }
}

TEST(QField3D, RandomPerturbationStream) {
    // Two vertices of five components give ten values, pinned exactly, so any change in the
    // generator or the order of draws shows. All ten lie within the amplitude of ±0.5.
    const auto q = QField3D::random_perturbation(1, 1, 2, 1.0, 0.5, 0);
    const std::vector<double> expected = {
        -0.17542473196859332, -0.11776070348832657, -0.14038279235264484, -0.4885444910653465,
        -0.004729931316169056, -0.47943476044025424, 0.3572473990158933,  0.34550880786836924,
        -0.20511432733879809, -0.4257662089655616};
    EXPECT_EQ(q.values, expected);
}

TEST(QField3D, RandomPerturbationRangeIsCheckedPerDraw) {
    // With zero vertices nothing is drawn, so even amplitude 0 raises nothing. With one vertex,
    // the same amplitude fails at the first draw.
    EXPECT_EQ(QField3D::random_perturbation(0, 4, 4, 1.0, 0.0, 1).values.size(), 0u);
    for (double bad : {0.0, -1.0, kNaN}) {
        try {
            QField3D::random_perturbation(1, 1, 1, 1.0, bad, 0);
            FAIL() << "amplitude " << bad;
        } catch (const kestrane::InternalFailure& e) {
            EXPECT_STREQ(e.what(), "cannot sample empty range");
        }
    }
    try {
        // An infinite amplitude fails too, but with a message that ends in NonFinite rather than
        // the empty-range text.
        QField3D::random_perturbation(1, 1, 1, 1.0, kInf, 0);
        FAIL();
    } catch (const kestrane::InternalFailure& e) {
        EXPECT_TRUE(std::string(e.what()).ends_with("NonFinite"));
    }
}

TEST(QField3D, NaNVertex) {
    // These components give an expected scalar order of 1 and a biaxiality of 0 on the finite
    // vertex. max_norm passes over the NaN vertex and returns the second vertex's norm, sqrt(4/9 +
    // 1/9 + 1/9).
    auto q = QField3D::uniform(1, 1, 2, 1.0, 2.0 / 3.0, 0.0, 0.0, -1.0 / 3.0, 0.0);
    q.values[0] = kNaN;
    const auto s = q.scalar_order();
    EXPECT_TRUE(std::isnan(s[0]));  // a vertex that is not finite has no order to read
    EXPECT_NEAR(s[1], 1.0, 1e-15);
    const auto p = q.biaxiality();
    EXPECT_TRUE(std::isnan(p[0]));
    EXPECT_NEAR(p[1], 0.0, 1e-15);
    EXPECT_NEAR(q.max_norm(), std::sqrt(4.0 / 9 + 1.0 / 9 + 1.0 / 9), 1e-15);
}

TEST(Laplacian, VariationAlongZIsTheSecondDifference) {
    const std::uint64_t nx = 2, ny = 3, nz = 5;
    auto q = QField3D::zeros(nx, ny, nz, 0.5);
    const double z[5] = {1.0, -2.0, 0.5, 3.0, 0.25};
    // Only component 2 varies, and only along z. With dx = 0.5 the Laplacian is the periodic
    // second difference over 0.25. At l = 0 it is (-2 + 0.25 - 2) / 0.25 = -15, using z[4] across
    // the seam.
    for (std::size_t k = 0; k < q.len(); ++k) q.values[5 * k + 2] = z[k % nz];
    const auto lap = kestrane::q_laplacian(q);
    for (std::size_t k = 0; k < q.len(); ++k) {
        const std::size_t l = k % nz;
        const double expect = (z[(l + 1) % nz] + z[(l + nz - 1) % nz] - 2.0 * z[l]) / 0.25;
        EXPECT_DOUBLE_EQ(lap.values[5 * k + 2], expect);
        EXPECT_EQ(lap.values[5 * k], 0.0);
    }
    // A uniform field has equal neighbours everywhere, so every entry vanishes up to rounding.
    const auto flat = kestrane::q_laplacian(QField3D::uniform(3, 3, 3, 1.0, 0.1, 0.2, 0.3, 0.4, 0.5));
    for (double v : flat.values) EXPECT_NEAR(v, 0.0, 1e-15);
}

TEST(VelocityGradient, UniformShear) {
    const std::uint64_t n = 6;
    auto u = VelocityField3D::zeros(n, n, n, 1.0);
    // values[3 * k] is ux, and k % n is the z index, so ux equals z and dux/dz is 1 with spacing
    // 1.
    for (std::size_t k = 0; k < u.len(); ++k) u.values[3 * k] = static_cast<double>(k % n);  // ux = z
    // (2 × 6 + 3) × 6 + 2 = 92. Its z neighbours are 1 and 3, so neither difference crosses the
    // wrap where ux drops from 5 back to 0.
    const std::size_t k = (2 * n + 3) * n + 2;  // (2, 3, 2), away from the seam
    const auto g = kestrane::velocity_gradient(u, k);
    // The single shear entry splits evenly: d has 0.5 in both off-diagonal places, omega has ±0.5,
    // and omega's diagonal stays zero. Index len() is one past the last vertex and throws.
    EXPECT_EQ(g.d[2], 0.5);
    EXPECT_EQ(g.d[6], 0.5);
    EXPECT_EQ(g.omega[6], 0.5);
    EXPECT_EQ(g.omega[2], -0.5);
    for (int a = 0; a < 3; ++a) EXPECT_EQ(g.omega[4 * a], 0.0);
    EXPECT_THROW(kestrane::velocity_gradient(u, u.len()), kestrane::InternalFailure);
}

TEST(Params3D, StabilityBound) {
    auto p = kestrane::ActiveNematicParams3D::default_test();
    // validate returns an empty result when the parameters pass.
    EXPECT_FALSE(p.validate());
    p.kappa_bar_g = 1.0;  // dt_max = 0.1 / (pi^6 * 0.1) ~ 1.04e-3
    const auto error = p.validate();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->display(),
              "invalid parameter: dt=1.000e-2 exceeds κ̄_G ETD stability bound dt_max=1.040e-3; "
              "reduce dt or reduce |κ̄_G|");
    p.kappa_bar_g = kNaN;  // NaN counts as present, and then the bound is NaN: passes
    EXPECT_FALSE(p.validate());
}

}  // namespace
