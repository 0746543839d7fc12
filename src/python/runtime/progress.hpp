// The `progress` argument of the long runs. None or False shows nothing; a callable is called
// as progress(done, total) between steps, at most four times a second, and once more when the
// run completes; True draws a tqdm bar (the 'progress' extra). An exception raised by the
// callable stops the run between steps as Ctrl-C does, and is the exception the call raises.
#pragma once

#include <chrono>
#include <cstdint>

#include "core/interrupt.hpp"
#include "python/runtime/convert.hpp"

namespace kestrane::py {

// The docstring paragraph of a `progress` keyword.
extern const char progress_doc[];

// `doc` followed by that paragraph, kept for the life of the process.
const char* with_progress_doc(const char* doc);

struct ProgressArg {
    Ref callable;     // progress(done, total), or empty
    bool bar = false;  // progress=True
};

template <>
struct Converter<ProgressArg> {
    static ProgressArg convert(PyObject* obj);
};

// One run's progress and stop check. Made and dropped with the interpreter lock held, around
// the run; the polls it hands out refer to it, so it outlives the run.
class RunProgress {
public:
    RunProgress(ProgressArg arg, std::uint64_t total);
    RunProgress(const RunProgress&) = delete;
    RunProgress& operator=(const RunProgress&) = delete;
    ~RunProgress();

    // The poll for a run holding the interpreter lock: Ctrl-C, and the reports when asked for.
    InterruptPoll poll();
    // The same for a run computing without the lock (the lock is taken for each check).
    InterruptPoll poll_released();

    // After a run that completed with `done` steps taken: the last report; closes the bar.
    void finish(std::uint64_t done);

private:
    bool wanted() const { return callable_ || bar_; }
    // With the lock held: Ctrl-C first, then a report when one is due. True to stop.
    bool check(std::uint64_t done);
    // Calls the callable or moves the bar; false with the exception pending when it raised.
    bool report(std::uint64_t done);
    void close_bar();

    Ref callable_;
    Ref bar_;
    std::uint64_t total_;
    std::uint64_t shown_ = 0;  // where the bar stands
    std::chrono::steady_clock::time_point next_;
};

}  // namespace kestrane::py
