#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <numbers>
#include <vector>

#include "core/error.hpp"
#include "core/field2d.hpp"

namespace {

using kestrane::QField2D;
using kestrane::ScalarField2D;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(QField2D, UniformFieldObservables) {
    const auto q = QField2D::uniform(4, 4, 1.0, 0.25, 0.0);
    EXPECT_EQ(q.len(), 16u);
    EXPECT_EQ(q.order_param(), std::vector<double>(16, 0.5));
    EXPECT_EQ(q.director_angle(), std::vector<double>(16, 0.0));
    EXPECT_EQ(q.norm_sq(), std::vector<double>(16, 0.0625));
    EXPECT_EQ(q.mean_order_param(), 0.5);
    EXPECT_EQ(q.max_norm(), 0.25);

    const auto z = QField2D::zeros(2, 3, 0.5);
    EXPECT_EQ(z.nx, 2u);
    EXPECT_EQ(z.ny, 3u);
    EXPECT_EQ(z.dx, 0.5);
    EXPECT_EQ(z.values, std::vector<double>(12, 0.0));
}

TEST(QField2D, DirectorAngleIsHalfTheTensorAngle) {
    const double pi = std::numbers::pi;
    const struct {
        double q1, q2, angle;
    } cases[] = {
        {-0.1, 0.0, pi / 2}, {0.0, 1.0, pi / 4}, {0.0, -1.0, -pi / 4},
        {1.0, 1.0, pi / 8},  {-1.0, -0.0, -pi / 2},
    };
    for (const auto& c : cases) {
        const auto q = QField2D::uniform(1, 1, 1.0, c.q1, c.q2);
        EXPECT_DOUBLE_EQ(q.director_angle()[0], c.angle) << c.q1 << ", " << c.q2;
    }
}

TEST(QField2D, ObservablesOnMixedValues) {
    // |q| = 5, 0, NaN: the NaN vertex is skipped by max_norm but poisons the mean.
    auto q = QField2D::from_values(1, 2, 1.0, {3.0, 4.0, 0.0, 0.0});
    EXPECT_EQ(q.order_param(), (std::vector<double>{10.0, 0.0}));
    EXPECT_EQ(q.mean_order_param(), 5.0);
    EXPECT_EQ(q.max_norm(), 5.0);

    q = QField2D::from_values(1, 3, 1.0, {kNaN, 0.0, 0.3, 0.4, 0.0, -0.1});
    EXPECT_DOUBLE_EQ(q.max_norm(), 0.5);
    EXPECT_TRUE(std::isnan(q.mean_order_param()));

    const auto empty = QField2D::zeros(0, 5, 1.0);
    EXPECT_EQ(empty.len(), 0u);
    EXPECT_EQ(empty.max_norm(), 0.0);
    EXPECT_TRUE(std::isnan(empty.mean_order_param()));
}

TEST(QField2D, RandomPerturbation) {
    const auto a = QField2D::random_perturbation(5, 7, 0.5, 0.2, 11);
    const auto b = QField2D::random_perturbation(5, 7, 0.5, 0.2, 11);
    const auto other = QField2D::random_perturbation(5, 7, 0.5, 0.2, 12);
    ASSERT_EQ(a.values.size(), 70u);
    EXPECT_EQ(a.values, b.values);
    EXPECT_NE(a.values, other.values);
    EXPECT_EQ(a.dx, 0.5);
    for (double v : a.values) {
        EXPECT_GE(v, -0.2);
        EXPECT_LE(v, 0.2);
    }

    // Seed 0: the first vertex comes from state 1 after one and two congruential steps.
    const std::uint64_t s1 = 6364136223846793005ULL + 1442695040888963407ULL;
    const std::uint64_t s2 = s1 * 6364136223846793005ULL + 1442695040888963407ULL;
    const auto q = QField2D::random_perturbation(2, 2, 1.0, 1.0, 0);
    EXPECT_EQ(q.values[0], 2.0 * (static_cast<double>(s1 >> 32) / 4294967295.0) - 1.0);
    EXPECT_EQ(q.values[1], 2.0 * (static_cast<double>(s2 >> 32) / 4294967295.0) - 1.0);
}

TEST(QField2D, StorageSizeFailures) {
    const std::uint64_t big = std::uint64_t{1} << 63;
    const struct {
        std::uint64_t nx, ny;
    } impossible[] = {
        {big, 2},                      // nx*ny wraps
        {big, 1},                      // 2*nx*ny wraps
        {std::uint64_t{1} << 32, std::uint64_t{1} << 32},
        {std::uint64_t{1} << 61, 1},   // fits in size_t but not in memory
    };
    for (const auto& c : impossible) {
        EXPECT_THROW(QField2D::zeros(c.nx, c.ny, 1.0), std::bad_alloc) << c.nx << " x " << c.ny;
        EXPECT_THROW(QField2D::uniform(c.nx, c.ny, 1.0, 0.1, 0.0), std::bad_alloc);
        EXPECT_THROW(QField2D::random_perturbation(c.nx, c.ny, 1.0, 0.1, 0), std::bad_alloc);
    }
    EXPECT_THROW(ScalarField2D::zeros(big, 2, 1.0), std::bad_alloc);
    EXPECT_THROW(ScalarField2D::uniform(std::uint64_t{1} << 62, 1, 1.0, 0.0), std::bad_alloc);

    EXPECT_THROW(QField2D::from_values(2, 2, 1.0, std::vector<double>(4)),
                 kestrane::InternalFailure);
    EXPECT_THROW(ScalarField2D::from_values(2, 2, 1.0, std::vector<double>(8)),
                 kestrane::InternalFailure);
    EXPECT_EQ(QField2D::from_values(2, 2, 1.0, std::vector<double>(8, 1.0)).len(), 4u);
}

TEST(QField2D, AddAndScale) {
    const auto a = QField2D::from_values(1, 2, 0.5, {1.0, 2.0, 3.0, 4.0});
    const auto b = QField2D::from_values(1, 2, 0.5, {0.5, -2.0, 0.25, 1.0});
    const auto sum = kestrane::add(a, b);
    EXPECT_EQ(sum.values, (std::vector<double>{1.5, 0.0, 3.25, 5.0}));
    EXPECT_EQ(sum.nx, 1u);
    EXPECT_EQ(sum.ny, 2u);
    EXPECT_EQ(sum.dx, 0.5);

    // Equal grids with unequal value counts: the shorter one decides.
    QField2D short_b = b;
    short_b.values.resize(2);
    EXPECT_EQ(kestrane::add(a, short_b).values, (std::vector<double>{1.5, 0.0}));
    EXPECT_EQ(kestrane::add(short_b, a).values, (std::vector<double>{1.5, 0.0}));

    const auto mismatched = QField2D::zeros(2, 1, 0.5);
    EXPECT_THROW(kestrane::add(a, mismatched), kestrane::InternalFailure);

    EXPECT_EQ(kestrane::scale(a, -0.5).values, (std::vector<double>{-0.5, -1.0, -1.5, -2.0}));
}

TEST(ScalarField2D, Statistics) {
    const auto u = ScalarField2D::uniform(3, 5, 0.5, 2.0);
    EXPECT_EQ(u.len(), 15u);
    EXPECT_EQ(u.mean_value(), 2.0);
    EXPECT_EQ(u.variance(), 0.0);
    EXPECT_EQ(u.mean_gradient_sq(), 0.0);

    const auto f = ScalarField2D::from_values(2, 2, 1.0, {1.0, 2.0, 3.0, 4.0});
    EXPECT_EQ(f.mean_value(), 2.5);
    EXPECT_EQ(f.variance(), 1.25);
    EXPECT_EQ(f.max_value(), 4.0);
    EXPECT_EQ(f.min_value(), 1.0);

    // Three copies of 0.1 round to m2 - m^2 = -1.7e-18 before the clamp.
    EXPECT_EQ(ScalarField2D::uniform(3, 1, 1.0, 0.1).variance(), 0.0);

    // Sums start from -0.0, so a field of negative zeros keeps the sign.
    EXPECT_TRUE(std::signbit(ScalarField2D::uniform(2, 2, 1.0, -0.0).mean_value()));

    const auto with_nan = ScalarField2D::from_values(1, 3, 1.0, {kNaN, -2.0, 7.0});
    EXPECT_EQ(with_nan.max_value(), 7.0);
    EXPECT_EQ(with_nan.min_value(), -2.0);

    const auto empty = ScalarField2D::zeros(0, 4, 1.0);
    EXPECT_TRUE(std::isnan(empty.mean_value()));
    EXPECT_EQ(empty.variance(), 0.0);
    EXPECT_EQ(empty.max_value(), -kInf);
    EXPECT_EQ(empty.min_value(), kInf);
}

TEST(ScalarField2D, MeanGradientSquaredOfPeriodicModes) {
    // phi = sin(2 pi i / nx) + cos(2 pi j / ny). The central difference of sin(k x) is
    // cos(k x) sin(k dx) / dx, and a full period of cos^2 averages 1/2, so the mean is
    // (sin^2(2 pi / nx) + sin^2(2 pi / ny)) / (2 dx^2).
    const std::uint64_t nx = 8, ny = 6;
    const double dx = 0.5;
    const double two_pi = 2.0 * std::numbers::pi;
    std::vector<double> v;
    for (std::uint64_t i = 0; i < nx; ++i) {
        for (std::uint64_t j = 0; j < ny; ++j) {
            v.push_back(std::sin(two_pi * i / nx) + std::cos(two_pi * j / ny));
        }
    }
    const auto f = ScalarField2D::from_values(nx, ny, dx, v);
    const double sx = std::sin(two_pi / nx), sy = std::sin(two_pi / ny);
    EXPECT_NEAR(f.mean_gradient_sq(), (sx * sx + sy * sy) / (2.0 * dx * dx), 1e-12);
}

TEST(ScalarField2D, MeanGradientSquaredWrapsAround) {
    // A single spike at (0, 0) on 4 x 4: only its four neighbours, two of them across the
    // periodic edge, see a difference of +-1/2; 4 * 1/4 over 16 vertices.
    std::vector<double> spike(16, 0.0);
    spike[0] = 1.0;
    EXPECT_EQ(ScalarField2D::from_values(4, 4, 1.0, spike).mean_gradient_sq(), 1.0 / 16.0);

    // A checkerboard has equal neighbours on both sides of every vertex.
    std::vector<double> board;
    for (int k = 0; k < 16; ++k) board.push_back(((k / 4 + k % 4) % 2) ? 1.0 : -1.0);
    EXPECT_EQ(ScalarField2D::from_values(4, 4, 1.0, board).mean_gradient_sq(), 0.0);

    // Thin grids: the neighbour on both sides is the same vertex.
    EXPECT_EQ(ScalarField2D::from_values(1, 3, 1.0, {1.0, 0.0, 0.0}).mean_gradient_sq(),
              (0.25 + 0.25) / 3.0);
    EXPECT_EQ(ScalarField2D::from_values(2, 1, 1.0, {1.0, 5.0}).mean_gradient_sq(), 0.0);

    EXPECT_TRUE(std::isnan(ScalarField2D::zeros(0, 3, 1.0).mean_gradient_sq()));
}

}  // namespace
