// How failures cross the boundary: every C++ exception that leaves a handler is mapped to
// a Python exception here, so nothing escapes into the interpreter and nothing aborts.
#pragma once

#include <cxxabi.h>

#include "core/error.hpp"
#include "python/runtime/ref.hpp"

namespace kestrane::py {

// kestrane_runtime.InternalFailure, created once per process.
PyObject* internal_failure_type();

// A library error value reaching Python: ValueError with its display text by default.
[[noreturn]] void raise_error(const KestraneError& error, PyObject* type = nullptr);

// The pending exception, normalised and taken off the indicator, its traceback attached;
// empty when none is pending.
Ref take_pending_exception();

// Sets an exception of `type` with `message` (a str) whose __cause__ is `cause`; on a
// failure to build it, that failure is left pending instead.
void set_error_with_cause(PyObject* type, PyObject* message, Ref cause);

// Called inside a catch block: translates the exception being handled into the pending
// Python exception (PyError leaves the pending one in place).
void set_error_from_current_exception();

// Runs `body` and maps any exception to the pending Python exception, returning `failed`:
// the edge of every entry point the interpreter calls. The one thing let through is the
// unwinding of a thread the interpreter ends at exit, which must not be stopped.
template <class R, class F>
R guarded(R failed, F&& body) {
    try {
        return body();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        set_error_from_current_exception();
        return failed;
    }
}

}  // namespace kestrane::py
