#include "python/runtime/interrupt.hpp"

#include "python/runtime/python.hpp"
#include "python/runtime/released.hpp"

namespace kestrane::py {

InterruptPoll signal_poll() {
    return InterruptPoll([] { return PyErr_CheckSignals() != 0; });
}

InterruptPoll signal_poll_released() {
    return InterruptPoll([] {
        // At exit the run just stops; the thread then sleeps in take_lock_back.
        if (interpreter_exiting()) return true;
        PyGILState_STATE state = PyGILState_Ensure();
        const bool stop = PyErr_CheckSignals() != 0;
        // The pending exception stays with the thread state when the lock is given back.
        PyGILState_Release(state);
        return stop;
    });
}

}  // namespace kestrane::py
