// Long runs stop between steps when their caller asks. The caller (the Python binding
// layer) hands in a check; family code never sees Python and never polls more often than
// the interval allows, so a run without a stop request computes exactly what it would
// compute without a poll.
#pragma once

#include <chrono>
#include <functional>

namespace kestrane {

// Thrown by InterruptPoll when its check asks to stop. The check has already recorded why
// (the binding layer leaves the signal handler's exception pending); unwinding releases the
// run's working state and leaves the caller's arguments as they were.
struct Interrupted {};

class InterruptPoll {
public:
    // Returns true when the run must stop.
    using Check = std::function<bool()>;

    // A poll that never stops: library callers and tests that do not care.
    InterruptPoll() = default;
    explicit InterruptPoll(Check check,
                           std::chrono::steady_clock::duration every = std::chrono::milliseconds(2));

    // Called between two whole steps: runs the check at most once per interval (the first
    // call only starts the clock) and throws Interrupted when it says stop.
    void between_steps();

private:
    Check check_;
    std::chrono::steady_clock::duration every_{};
    std::chrono::steady_clock::time_point next_{};
    bool started_ = false;
};

}  // namespace kestrane
