// A stop asked inside a step of a confined run: the run keeps its last whole step, to the bit,
// and steps on exactly as a run that was never stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "confined/confined_run.hpp"
#include "confined_disc.hpp"
#include "core/interrupt.hpp"

namespace {

using kestrane::ConfinedRun;

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

ConfinedRun make_run() {
    kestrane::ConfinedRunSettings s;
    s.active_length = 0.8;
    s.coherence_length = 0.3;
    s.resolution = 8;
    s.picard = 3;
    s.wall_h = 0.0;
    auto run = ConfinedRun::create(kestrane::test::disc(6).confined(), s);
    if (!run.ok()) throw std::runtime_error(run.error().message);
    return std::move(run.value());
}

// A poll that asks to stop at its n-th check (every call checks).
kestrane::InterruptPoll stop_at(int n) {
    auto calls = std::make_shared<int>(0);
    return kestrane::InterruptPoll([calls, n] { return ++*calls >= n; }, std::chrono::nanoseconds(0));
}

TEST(ConfinedRunStep, AStopInsideAStepLeavesTheLastWholeStep) {
    ConfinedRun reference = make_run();
    reference.step(2);
    // How many times a step asks: between its Picard passes and its solver iterations.
    auto calls = std::make_shared<int>(0);
    reference.step(1, kestrane::InterruptPoll([calls] { return ++*calls < 0; }, std::chrono::nanoseconds(0)));
    const int checks = *calls;
    ASSERT_GT(checks, 20);
    // Early in the first flow solve, mid-step, and in the last pass's update.
    for (int stop : {2, checks / 2, checks}) {
        ConfinedRun run = make_run();
        run.step(2);
        const auto qxx = run.field().qxx, qxy = run.field().qxy;
        const auto stats = run.stats();
        EXPECT_THROW(run.step(1, stop_at(stop)), kestrane::Interrupted) << stop;
        EXPECT_EQ(run.n_steps(), 2u);
        EXPECT_TRUE(same_bits(run.field().qxx, qxx) && same_bits(run.field().qxy, qxy)) << stop;
        EXPECT_EQ(run.stats().stokes_iterations, stats.stokes_iterations);
        EXPECT_EQ(run.stats().speed_max, stats.speed_max);
        // Both warm starts are as the last whole step left them: the next step has the bits
        // of a run that was never stopped.
        run.step(1);
        EXPECT_TRUE(same_bits(run.field().qxx, reference.field().qxx)) << stop;
        EXPECT_TRUE(same_bits(run.field().qxy, reference.field().qxy)) << stop;
        EXPECT_EQ(run.stats().stokes_iterations, reference.stats().stokes_iterations);
    }
}

}  // namespace
