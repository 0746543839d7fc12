/*
 * Checks InterruptPoll, which calls a stop check from between_steps at most once per interval and
 * throws Interrupted when the check says yes. The first call only starts the clock. The report
 * form is also told the steps done and the total, and a call without a count repeats the last
 * count. A default poll never stops.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/interrupt.hpp"

namespace kestrane {
namespace {

TEST(InterruptPoll, DefaultNeverStops) {
    InterruptPoll poll;
    for (int i = 0; i < 1000; ++i) poll.between_steps();
}

TEST(InterruptPoll, ChecksOnlyAfterTheIntervalAndThrowsWhenAsked) {
    int calls = 0;
    // With a zero interval, every call after the first runs the check. The second call counts 1
    // and goes on, and the third reaches 2 and throws.
    InterruptPoll poll([&] { return ++calls >= 2; }, std::chrono::hours(0));
    poll.between_steps();  // starts the clock
    EXPECT_EQ(calls, 0);
    poll.between_steps();
    EXPECT_EQ(calls, 1);
    EXPECT_THROW(poll.between_steps(), Interrupted);
}

TEST(InterruptPoll, LongIntervalSkipsTheCheck) {
    int calls = 0;
    // This check would stop at once, but within the hour-long interval it is never run.
    InterruptPoll poll([&] { return ++calls > 0; }, std::chrono::hours(1));
    for (int i = 0; i < 100; ++i) poll.between_steps();
    EXPECT_EQ(calls, 0);
}

TEST(InterruptPoll, ReportIsToldTheStepsDoneAndMayStop) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    InterruptPoll poll(
        [&](std::uint64_t done, std::uint64_t total) {
            seen.emplace_back(done, total);
            return done == 3;
        },
        7, std::chrono::hours(0));
    poll.between_steps(0);  // starts the clock
    poll.between_steps(1);
    poll.between_steps();  // a poll inside a step tells the last count again
    EXPECT_THROW(poll.between_steps(3), Interrupted);
    // The call at 0 only starts the clock, so it reports nothing. Then come (1, 7), its repeat,
    // and (3, 7), which returns true and throws.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected{{1, 7}, {1, 7}, {3, 7}};
    EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace kestrane
