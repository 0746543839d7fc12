/*
 * Tests the three-dimensional solver pieces behind BechState3D. stokes_solve_3d must return a flow
 * that is divergence-free under central differences. ch_step_3d must shrink a single cosine mode
 * of phi by a fixed factor, and must throw when the tensor field has a different size.
 * BechStepper3D, built once from the initial q and phi, must give the same bits over four steps as
 * bech_step_3d called afresh each step. A grid with a zero dimension must still advance the step
 * counter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/error.hpp"
#include "core/field3d.hpp"
#include "core/params3d.hpp"
#include "grid3d/bech_3d.hpp"

namespace {

using kestrane::ActiveNematicParams3D;
using kestrane::QField3D;
using kestrane::ScalarField3D;
using kestrane::VelocityField3D;
namespace g3 = kestrane::grid3d;

// The seed is fixed, and every stored component of every vertex is drawn uniformly from [-0.3,
// 0.3).
QField3D random_field(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, double dx,
                      unsigned seed) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(-0.3, 0.3);
    auto q = QField3D::zeros(nx, ny, nz, dx);
    for (double& v : q.values) v = u(gen);
    return q;
}

// The flow is divergence-free for the same central difference that defines the wavenumbers,
// on even and odd grids alike.
TEST(Stokes3D, FlowIsCentralDifferenceDivergenceFree) {
    // An even grid, an odd grid and a grid one layer thick.
    for (auto [nx, ny, nz] : {std::array<std::uint64_t, 3>{6, 5, 4}, {3, 8, 7}, {4, 4, 1}}) {
        auto p = ActiveNematicParams3D::default_test();
        const QField3D q = random_field(nx, ny, nz, 0.8, 1);
        const VelocityField3D u = g3::stokes_solve_3d(q, p);
        ASSERT_EQ(u.values.size(), 3 * q.len());
        EXPECT_EQ(u.dx, 0.8);
        double largest = 0.0, div_max = 0.0;
        for (std::size_t k = 0; k < u.len(); ++k) {
            // The test takes nb[2a] minus nb[2a + 1] as the central difference along axis a; 1.6
            // is 2 * dx with dx 0.8.
            const auto nb = kestrane::neighbours(nx, ny, nz, k).k;
            double div = 0.0;
            for (std::size_t a = 0; a < 3; ++a) {
                div += (u.values[3 * nb[2 * a] + a] - u.values[3 * nb[2 * a + 1] + a]) / 1.6;
                largest = std::max(largest, std::fabs(u.values[3 * k + a]));
            }
            div_max = std::max(div_max, std::fabs(div));
        }
        // The flow must be clearly nonzero, so that the bound relative to it means something.
        EXPECT_GT(largest, 1e-3);
        EXPECT_LT(div_max, 1e-13 * largest);
    }
}

TEST(CahnHilliard3D, SingleModeFactorWithoutTheCubicTerm) {
    auto p = ActiveNematicParams3D::default_test();
    p.chi_ms = 0.0;
    p.b_ch = 0.0;
    p.m_l = 0.1;
    p.kappa_ch = 1.0;
    p.a_ch = 1.0;
    constexpr double two_pi = 6.283185307179586;
    auto phi = ScalarField3D::zeros(8, 3, 2, 1.0);
    for (std::size_t k = 0; k < phi.len(); ++k) {
        // ny * nz = 6, so k / 6 is the x index, and the cosine has one period over nx = 8.
        phi.values[k] = 0.3 + 0.01 * std::cos(two_pi * static_cast<double>(k / 6) / 8.0);
    }
    // Q is zero, so only the linear terms in phi act; f is the expected factor for this mode after
    // one step of 0.01.
    const ScalarField3D out = g3::ch_step_3d(phi, QField3D::zeros(8, 3, 2, 1.0), p, 0.01);
    const double f = 0.9992500937421881;
    for (std::size_t k = 0; k < phi.len(); ++k) {
        const double expected = 0.3 + 0.01 * f * std::cos(two_pi * static_cast<double>(k / 6) / 8.0);
        EXPECT_NEAR(out.values[k], expected, 1e-15);
    }
}

TEST(CahnHilliard3D, TooFewTensorsIsAnInternalFailure) {
    auto p = ActiveNematicParams3D::default_test();
    // phi has 64 vertices but Q has 48, and this mismatch must throw InternalFailure.
    EXPECT_THROW(g3::ch_step_3d(ScalarField3D::zeros(4, 4, 4, 1.0), QField3D::zeros(4, 4, 3, 1.0),
                                p, 0.01),
                 kestrane::InternalFailure);
}

TEST(Bech3D, KeptPlansGiveTheBitsOfFreshOnes) {
    auto p = ActiveNematicParams3D::default_test();
    p.nx = 6, p.ny = 4, p.nz = 5;
    p.noise_amp = 0.05;
    g3::BechState3D kept{random_field(6, 4, 5, 1.0, 3), ScalarField3D::uniform(6, 4, 5, 1.0, 0.1),
                         VelocityField3D::zeros(6, 4, 5, 1.0), p, 0};
    g3::BechState3D fresh = kept;
    // The stepper is built once from kept's initial fields. With noise on, its noise stream must
    // also agree with bech_step_3d's.
    g3::BechStepper3D stepper(kept.q, kept.phi);
    for (int i = 0; i < 4; ++i) {
        stepper.step(kept);
        g3::bech_step_3d(fresh);
    }
    EXPECT_EQ(kept.step, 4u);
    EXPECT_EQ(kept.q.values, fresh.q.values);
    EXPECT_EQ(kept.phi.values, fresh.phi.values);
    EXPECT_EQ(kept.u.values, fresh.u.values);
}

TEST(Bech3D, EmptyGridStepsWithoutTouchingMemory) {
    auto p = ActiveNematicParams3D::default_test();
    g3::BechState3D s{QField3D::zeros(0, 4, 4, 1.0), ScalarField3D::zeros(0, 4, 4, 1.0),
                      VelocityField3D::zeros(0, 4, 4, 1.0), p, 0};
    // nx is 0, so all three fields are empty, yet the step counter still goes to 1.
    g3::bech_step_3d(s);
    EXPECT_EQ(s.step, 1u);
    EXPECT_TRUE(s.q.values.empty() && s.phi.values.empty() && s.u.values.empty());
}

}  // namespace
