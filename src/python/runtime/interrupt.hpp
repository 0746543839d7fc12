// The stop check the binding layer hands to long runs: a pending signal (Ctrl-C) stops the
// run between steps with the signal handler's exception (KeyboardInterrupt) pending.
#pragma once

#include "core/interrupt.hpp"

namespace kestrane::py {

// For runs that hold the interpreter lock for their whole length.
InterruptPoll signal_poll();

// For runs that compute with the lock released: the check takes the lock for the moment it
// needs (the calling thread must be one the interpreter knows).
InterruptPoll signal_poll_released();

}  // namespace kestrane::py
