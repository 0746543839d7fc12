// The time loop shared by the 2D runs: a record at every multiple of snap_every (step 0
// included, none when snap_every is 0), a step between records, a stop check between steps.
#pragma once

#include <cstdint>

#include "core/interrupt.hpp"

namespace kestrane {

// Calls record(i) for i = 0, snap_every, 2 snap_every, ... <= n_steps and step(s) for
// s = 1 ... n_steps, step(s) taking the field from step s - 1 to step s. A step that returns
// false ends the run there (its field stopped being finite), with no further record.
template <class Record, class Step>
void run_loop(std::uint64_t n_steps, std::uint64_t snap_every, InterruptPoll& poll,
              Record&& record, Step&& step) {
    // Written without i <= n_steps so that n_steps = 2^64 - 1 cannot loop for ever.
    for (std::uint64_t i = 0;; ++i) {
        if (snap_every > 0 && i % snap_every == 0) record(i);
        if (i == n_steps) break;
        poll.between_steps(i);
        if (!step(i + 1)) break;
    }
}

// The snapshot area (ny dx)(nx dx) of a run, from its parameter set.
template <class Params>
double snapshot_area(const Params& p) {
    return (static_cast<double>(p.ny) * p.dx) * (static_cast<double>(p.nx) * p.dx);
}

}  // namespace kestrane
