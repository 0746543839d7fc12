// The files a run could not write, reaching Python: one RuntimeWarning a file, with the line
// the run would otherwise have printed on standard error, so that `warnings` can show, filter,
// record or raise them; and an OSError for a run none of whose snapshots could be written,
// which would otherwise look like a success.
#pragma once

#include <cxxabi.h>

#include "core/write_failures.hpp"
#include "python/runtime/ref.hpp"

namespace kestrane::py {

// One RuntimeWarning per failure, in order; PyError when a warning is raised (a filter
// turned it into an error).
void warn_write_failures(const WriteFailures& failures);

// The same while an exception is on its way out: it stays the call's exception, and warnings
// that cannot be given are dropped.
void warn_write_failures_keeping_exception(const WriteFailures& failures);

// The OSError of a run that made snapshots and could write none of them whole.
void check_some_snapshot_written(const WriteFailures& failures);

// Runs `run` (a run whose plan notes its failures in `failures`) and gives its warnings after
// it, whether it returns or throws.
template <class F>
auto warning_of_write_failures(const WriteFailures& failures, F&& run) {
    try {
        auto result = run();
        warn_write_failures(failures);
        return result;
    } catch (abi::__forced_unwind&) {
        throw;  // the thread is being ended: no Python here
    } catch (...) {
        warn_write_failures_keeping_exception(failures);
        throw;
    }
}

}  // namespace kestrane::py
