// How a 2D run's outcome reaches Python: a run that could not start raises ValueError with
// the library's message, one whose field stopped being finite raises RuntimeError naming
// the step, as a confined run that runs away does.
#pragma once

#include "core/result.hpp"
#include "python/runtime/errors.hpp"

namespace kestrane::py {

template <class Run>
Run& finished(Result<Run>& result) {
    if (!result.ok()) raise_error(result.error());
    Run& run = result.value();
    if (run.runaway) raise(PyExc_RuntimeError, *run.runaway);
    return run;
}

}  // namespace kestrane::py
