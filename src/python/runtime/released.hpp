// Library work that runs with the interpreter lock released. Code inside must not touch Python
// objects. The lock is taken back afterwards, also when the work throws, so conversions and
// error mapping after it always run with the lock held.
//
// A thread that computes without the lock may outlive the interpreter: a daemon thread still
// stepping when the program exits. It must then never take the lock back (the interpreter would
// end the thread from under our C++ frames); it sleeps until the process ends instead. A thread
// that holds the lock and calls into Python (a progress bar) can still be ended from inside
// that call: python_gone_for_this_thread() (ref.hpp) then keeps its unwinding off Python.
#pragma once

#include <cxxabi.h>

#include <exception>
#include <optional>
#include <type_traits>

#include "python/runtime/python.hpp"
#include "python/runtime/ref.hpp"

namespace kestrane::py {

// Registers, once per process, the exit hook behind interpreter_exiting().
void watch_interpreter_exit();

// True once the interpreter has begun to shut down; safe to call without the lock.
bool interpreter_exiting();

// PyEval_RestoreThread, except that a thread coming back after shutdown began never returns.
void take_lock_back(PyThreadState* state);

// For a thread holding the lock after the exit began (python_gone_for_this_thread): gives the
// lock back to the exit and sleeps until the process ends.
[[noreturn]] void sleep_through_exit();

// Runs `body` without the interpreter lock and returns its result (or rethrows its exception).
template <class F>
auto without_lock(F&& body) {
    using R = decltype(body());
    PyThreadState* state = PyEval_SaveThread();
    std::exception_ptr failure;
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result{};
    try {
        if constexpr (std::is_void_v<R>) {
            body();
        } else {
            result.emplace(body());
        }
    } catch (abi::__forced_unwind&) {
        throw;  // the thread is being ended: let it go without the lock
    } catch (...) {
        failure = std::current_exception();
    }
    take_lock_back(state);
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<R>) return std::move(*result);
}

}  // namespace kestrane::py
