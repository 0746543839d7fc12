// Library-side pieces of the flow and lipid models that Python cannot reach: the kernel
// length cases the parameter set refuses, the two paths of the transfer map, kept solvers
// against fresh ones, and the grid checks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/error.hpp"
#include "core/field2d.hpp"
#include "core/params2d.hpp"
#include "grid2d/cahn_hilliard.hpp"
#include "grid2d/flow_terms.hpp"
#include "grid2d/k0_transfer.hpp"
#include "grid2d/stokes.hpp"

namespace kestrane {
namespace {

TEST(K0Transfer, KernelMatchesTabulatedValues) {
    // K0 to the accuracy of the polynomial approximations (about 1e-7 relative).
    EXPECT_NEAR(bessel_k0(0.5), 0.9244190712, 2e-7);
    EXPECT_NEAR(bessel_k0(1.0), 0.4210244382, 2e-7);
    EXPECT_NEAR(bessel_k0(2.0), 0.1138938727, 2e-7);
    // Checks the ratio against 1 so that the tolerance stays relative at this small value.
    EXPECT_NEAR(bessel_k0(3.0) / 0.0347395044, 1.0, 2e-7);
    // K0 diverges at zero, and the function gives positive infinity there rather than a large
    // finite number.
    EXPECT_EQ(bessel_k0(0.0), std::numeric_limits<double>::infinity());
}

// The cases show the radius capped at half the smaller grid side (40x64 gives 20, 64x64 gives 32,
// even for a length of 1e300), 0 for a NaN length and a value below zero for a huge negative one.
TEST(K0Transfer, WindowRadius) {
    EXPECT_EQ(k0_window_radius(5.0, 1.0, 256, 256), 30);
    EXPECT_EQ(k0_window_radius(5.0, 1.0, 40, 64), 20);
    EXPECT_EQ(k0_window_radius(0.1, 1.0, 64, 64), 1);
    EXPECT_EQ(k0_window_radius(std::nan(""), 1.0, 64, 64), 0);
    EXPECT_EQ(k0_window_radius(1e300, 1.0, 64, 64), 32);
    EXPECT_LT(k0_window_radius(-1e300, 1.0, 64, 64), 0);
}

// A negative kernel length zeroes the whole output, while a zero length turns every value into
// NaN.
TEST(K0Transfer, NonPositiveKernelLengths) {
    ActiveNematicParams p;
    const QField2D q = QField2D::uniform(8, 8, 1.0, 0.3, -0.2);
    p.xi_l = -2.0;
    for (double v : k0_convolution(q, p).values) EXPECT_EQ(v, 0.0);
    p.xi_l = 0.0;
    for (double v : k0_convolution(q, p).values) EXPECT_TRUE(std::isnan(v));
}

// This grid and length are asserted to select the transform path, which is then held to the direct
// window sum within 1e-13 of the largest output magnitude.
TEST(K0Transfer, TransformPathAgreesWithTheWindowSum) {
    const QField2D q = QField2D::random_perturbation(40, 28, 0.7, 0.4, 9);
    K0Transfer map(q.nx, q.ny, q.dx, 1.9);
    ASSERT_TRUE(map.uses_transform());
    QField2D fast, direct;
    map.apply(q, fast);
    map.apply_direct(q, direct);
    double scale = 0.0, diff = 0.0;
    for (std::size_t i = 0; i < direct.values.size(); ++i) {
        scale = std::max(scale, std::fabs(direct.values[i]));
        diff = std::max(diff, std::fabs(fast.values[i] - direct.values[i]));
    }
    // Keeps the comparison from passing trivially on an output that is nearly zero.
    EXPECT_GT(scale, 0.01);
    EXPECT_LT(diff, 1e-13 * scale);
}

TEST(K0Transfer, NonFiniteValuesStayInsideTheirWindow) {
    QField2D q = QField2D::uniform(40, 40, 1.0, 0.1, 0.0);
    q.values[0] = std::numeric_limits<double>::quiet_NaN();
    ActiveNematicParams p;
    p.xi_l = 1.0;  // R = 6: vertex (20, 20) is out of reach of vertex (0, 0)
    const QField2D out = k0_convolution(q, p);
    // Vertex (1, 1) is vertex 41, a diagonal neighbour of (0, 0) and so inside its window.
    EXPECT_TRUE(std::isnan(out.values[2 * (1 * 40 + 1)]));
    EXPECT_TRUE(std::isfinite(out.values[2 * (20 * 40 + 20)]));
}

// A solver reused on q1 and then q2 must match a fresh solve of q2, so nothing from the first
// solve may leak into the second. The stepper is likewise checked after a constant changes.
TEST(Solvers, KeptAndFreshGiveTheSameBits) {
    ActiveNematicParams p;
    p.nx = 12;
    p.ny = 10;
    const QField2D q1 = QField2D::random_perturbation(12, 10, 1.0, 0.3, 1);
    const QField2D q2 = QField2D::random_perturbation(12, 10, 1.0, 0.3, 2);
    StokesSolver kept(12, 10);
    VelocityField2D u;
    kept.solve(q1, p, u);
    kept.solve(q2, p, u);
    EXPECT_EQ(u.values, stokes_solve(q2, p).values);

    ScalarField2D phi = ScalarField2D::uniform(12, 10, 1.0, 0.1);
    // One raised vertex gives the step a nonuniform phi to act on.
    phi.values[7] = 0.4;
    CahnHilliardStepper stepper(12, 10);
    ScalarField2D a = phi;
    stepper.step(a, q1, u, p);
    p.kappa_ch = 0.3;  // the kept factors follow a changed constant
    a = phi;
    stepper.step(a, q1, u, p);
    EXPECT_EQ(a.values, ch_step_etd(phi, q1, u, p).values);
}

// The velocity grid is 8x6 and phi is 6x8, and the message must name both in that order.
TEST(Solvers, GridMismatchesAreInternalFailures) {
    ActiveNematicParams p;
    const QField2D q = QField2D::zeros(8, 6, 1.0);
    const VelocityField2D u = stokes_solve(q, p);
    const ScalarField2D phi = ScalarField2D::zeros(6, 8, 1.0);
    try {
        ch_step_etd(phi, q, u, p);
        FAIL();
    } catch (const InternalFailure& e) {
        EXPECT_STREQ(e.what(), "velocity field grid 8x6 differs from the phi grid 6x8");
    }
    EXPECT_THROW(advection_term(QField2D::zeros(4, 4, 1.0), u), InternalFailure);
    const ScalarField2D same = ScalarField2D::zeros(8, 6, 1.0);
    EXPECT_THROW(ch_step_etd(same, QField2D::zeros(4, 4, 1.0), u, p), InternalFailure);
    // The 8x6 grid has 48 vertices, so a zeta_field of 47 entries must be refused.
    p.zeta_field = std::vector<double>(47, 1.0);
    EXPECT_THROW(stokes_solve(q, p), InternalFailure);
}

// A grid with nx = 0 gives empty results from each call here, not an exception.
TEST(Solvers, EmptyGrids) {
    ActiveNematicParams p;
    const QField2D q = QField2D::zeros(0, 5, 1.0);
    EXPECT_TRUE(stokes_solve(q, p).values.empty());
    EXPECT_TRUE(k0_convolution(q, p).values.empty());
    const ScalarField2D phi = ScalarField2D::zeros(0, 5, 1.0);
    EXPECT_TRUE(ch_step_etd(phi, q, stokes_solve(q, p), p).values.empty());
}

}  // namespace
}  // namespace kestrane

namespace kestrane {
namespace {

// The update must equal q + dt * rate exactly for every value, at a spacing whose inverse is exact
// and at one whose inverse is not.
TEST(FlowTerms, EulerUpdateIsTheStepOfTheRateBitForBit) {
    // dx = 0.5 lets the update multiply by exact inverses; the whole-field rate divides.
    for (double dx : {0.5, 0.7}) {
        ActiveNematicParams p;
        const QField2D q = QField2D::random_perturbation(10, 7, dx, 0.4, 3);
        const VelocityField2D u = stokes_solve(q, p);
        const QField2D rate = hydro_rate(q, u, p);
        QField2D next;
        hydro_euler_update(q, u, p, next);
        for (std::size_t i = 0; i < q.values.size(); ++i) {
            EXPECT_EQ(next.values[i], q.values[i] + p.dt * rate.values[i]) << dx << " " << i;
        }
    }
}

}  // namespace
}  // namespace kestrane
