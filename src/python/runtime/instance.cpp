/*
 * Guards an instance's borrow counter atomically: a shared borrow increments it only while it is
 * not -1, and the exclusive borrow is granted only from zero.
 */
#include "python/runtime/instance.hpp"

namespace kestrane::py {

void acquire_shared(InstanceHeader& header) {
    std::int64_t current = header.borrows.load();
    do {
        // On failure compare_exchange_weak reloads `current`, so the sign is checked again before
        // each retry.
        if (current < 0) raise(PyExc_RuntimeError, "Already mutably borrowed");
    } while (!header.borrows.compare_exchange_weak(current, current + 1));
}

void acquire_exclusive(InstanceHeader& header) {
    std::int64_t expected = 0;
    if (!header.borrows.compare_exchange_strong(expected, -1)) {
        raise(PyExc_RuntimeError, "Already borrowed");
    }
}

}  // namespace kestrane::py
