/*
 * InterruptPoll asks the caller's check or progress report, between whole steps, whether to stop,
 * and throws Interrupted when it answers yes. The first call only starts the clock, and later
 * calls ask at most once per interval.
 */
#include "core/interrupt.hpp"

#include <utility>

namespace kestrane {

InterruptPoll::InterruptPoll(Check check, std::chrono::steady_clock::duration every)
    : check_(std::move(check)), every_(every) {}

InterruptPoll::InterruptPoll(Report report, std::uint64_t total,
                             std::chrono::steady_clock::duration every)
    : report_(std::move(report)), total_(total), every_(every) {}

void InterruptPoll::between_steps(std::uint64_t done) {
    done_ = done;
    between_steps();
}

void InterruptPoll::between_steps() {
    // A default-constructed poll has neither, so it returns before reading the clock.
    if (!check_ && !report_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!started_) {
        started_ = true;
        next_ = now + every_;
        return;
    }
    if (now < next_) return;
    next_ = now + every_;
    // Each constructor sets only one of the two, so the check is used only when there is no
    // report.
    if (report_ ? report_(done_, total_) : check_()) throw Interrupted{};
}

}  // namespace kestrane
