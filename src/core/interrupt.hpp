// Long runs stop between steps when their caller asks. The caller (the Python binding
// layer) hands in a check; family code never sees Python and never polls more often than
// the interval allows, so a run without a stop request computes exactly what it would
// compute without a poll.
#pragma once

#include <chrono>
#include <cstdint>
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
    // The same, told how far the run is: whole steps done out of the total.
    using Report = std::function<bool(std::uint64_t done, std::uint64_t total)>;

    // A poll that never stops: library callers and tests that do not care.
    InterruptPoll() = default;
    explicit InterruptPoll(Check check,
                           std::chrono::steady_clock::duration every = std::chrono::milliseconds(2));

    // A poll that also follows the run's progress: `report` stands where the check would.
    InterruptPoll(Report report, std::uint64_t total,
                  std::chrono::steady_clock::duration every = std::chrono::milliseconds(2));

    // Called between two whole steps: runs the check at most once per interval (the first
    // call only starts the clock) and throws Interrupted when it says stop.
    void between_steps();
    // The same with `done` whole steps taken, which the report is then told.
    void between_steps(std::uint64_t done);

private:
    Check check_;
    Report report_;
    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
    std::chrono::steady_clock::duration every_{};
    std::chrono::steady_clock::time_point next_{};
    bool started_ = false;
};

}  // namespace kestrane
