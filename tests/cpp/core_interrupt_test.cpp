#include <gtest/gtest.h>

#include <chrono>

#include "core/interrupt.hpp"

namespace kestrane {
namespace {

TEST(InterruptPoll, DefaultNeverStops) {
    InterruptPoll poll;
    for (int i = 0; i < 1000; ++i) poll.between_steps();
}

TEST(InterruptPoll, ChecksOnlyAfterTheIntervalAndThrowsWhenAsked) {
    int calls = 0;
    InterruptPoll poll([&] { return ++calls >= 2; }, std::chrono::hours(0));
    poll.between_steps();  // starts the clock
    EXPECT_EQ(calls, 0);
    poll.between_steps();
    EXPECT_EQ(calls, 1);
    EXPECT_THROW(poll.between_steps(), Interrupted);
}

TEST(InterruptPoll, LongIntervalSkipsTheCheck) {
    int calls = 0;
    InterruptPoll poll([&] { return ++calls > 0; }, std::chrono::hours(1));
    for (int i = 0; i < 100; ++i) poll.between_steps();
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace kestrane
