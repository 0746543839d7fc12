// Library work that runs with the interpreter lock released. The lock is taken back when
// the scope ends, also while an exception unwinds, so conversions and error mapping after
// it always run with the lock held. Code inside the scope must not touch Python objects.
#pragma once

#include "python/runtime/python.hpp"

namespace kestrane::py {

class ReleasedLock {
public:
    ReleasedLock() : state_(PyEval_SaveThread()) {}
    ReleasedLock(const ReleasedLock&) = delete;
    ReleasedLock& operator=(const ReleasedLock&) = delete;
    ~ReleasedLock() { PyEval_RestoreThread(state_); }

private:
    PyThreadState* state_;
};

// Runs `body` without the interpreter lock and returns its result.
template <class F>
auto without_lock(F&& body) {
    ReleasedLock released;
    return body();
}

}  // namespace kestrane::py
