/*
 * Tests SurfaceRun through create, step, relax, stats and field. While stepping, the total charge
 * must stay the Euler characteristic. Passive relaxation must lower the free energy. An interrupt
 * thrown inside a step must leave the state untouched, and create must refuse a zero coherence
 * length.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "surface/surface_run.hpp"

namespace kestrane {
namespace {

// Shared settings with a fixed seed; each test copies them and changes single fields.
SurfaceRunSettings active() {
    SurfaceRunSettings s;
    s.active_length = 1.5;
    s.coherence_length = 0.6;
    s.seed = 5;
    return s;
}

TEST(SurfaceRun, ChargesStayTheEulerCharacteristicAndTheFieldFinite) {
    for (const SurfaceMesh& m : {icosphere(4.0, 2), torus(5.0, 2.0, 32, 12)}) {
        auto made = SurfaceRun::create(m, active());
        ASSERT_TRUE(made.ok());
        SurfaceRun& run = made.value();
        for (int k = 0; k < 5; ++k) {
            // Each step(4) call must return an empty optional and keep the charge exactly at the
            // Euler characteristic.
            ASSERT_FALSE(run.step(4).has_value());
            EXPECT_EQ(run.stats().charge, static_cast<double>(m.euler_characteristic));
        }
        EXPECT_GT(run.stats().speed_max, 0.0);
        for (const Complex& z : run.field()) ASSERT_TRUE(std::isfinite(z.real()) && std::isfinite(z.imag()));
    }
}

TEST(SurfaceRun, PassiveRelaxationLowersTheEnergy) {
    SurfaceRunSettings s = active();
    // An infinite active length makes this the passive run the test name refers to.
    s.active_length = std::numeric_limits<double>::infinity();
    auto made = SurfaceRun::create(icosphere(4.0, 2), s);
    ASSERT_TRUE(made.ok());
    SurfaceRun& run = made.value();
    double energy = run.stats().free_energy;
    for (int k = 0; k < 5; ++k) {
        // relax changes the field without counting steps, as the check after the loop shows.
        run.relax(10, 0.0);
        const double next = run.stats().free_energy;
        EXPECT_LT(next, energy);
        energy = next;
    }
    EXPECT_EQ(run.n_steps(), 0u);
}

TEST(SurfaceRun, AStopInsideAStepLeavesTheRunAsItWas) {
    auto made = SurfaceRun::create(icosphere(4.0, 2), active());
    ASSERT_TRUE(made.ok());
    SurfaceRun& run = made.value();
    run.step(2);
    const SpinField before = run.field();
    // Asked between the flow and the Q update of the first step: nothing of it is kept.
    InterruptPoll stop([] { return true; }, std::chrono::nanoseconds(0));
    EXPECT_THROW(run.step(5, stop), Interrupted);
    // The step count and the field must both be as they were after step(2).
    EXPECT_EQ(run.n_steps(), 2u);
    EXPECT_EQ(run.field(), before);
}

TEST(SurfaceRun, RefusesBadSettings) {
    SurfaceRunSettings s = active();
    s.coherence_length = 0.0;
    auto made = SurfaceRun::create(icosphere(1.0, 1), s);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), "coherence_length must be positive and finite");
}

}  // namespace
}  // namespace kestrane
