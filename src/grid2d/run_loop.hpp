// The time loop shared by the 2D runs: a record at every multiple of snap_every (step 0
// included, none when snap_every is 0), a step between records, a stop check between steps.
#pragma once

#include <cstdint>

#include "core/interrupt.hpp"

namespace kestrane {

// Calls record(s) for the global steps s = start_step ... start_step + n_steps that are
// multiples of snap_every, and step(s) for s = start_step + 1 ... start_step + n_steps,
// step(s) taking the field from step s - 1 to step s. A continued run (start_step > 0) does
// not record its start: the run it continues recorded it, so chained runs give the records
// of one run. A step that returns false ends the run there (its field stopped being finite),
// with no further record. start_step + n_steps must fit in 64 bits.
template <class Record, class Step>
void run_loop(std::uint64_t n_steps, std::uint64_t snap_every, std::uint64_t start_step,
              InterruptPoll& poll, Record&& record, Step&& step) {
    // Written without i <= n_steps so that n_steps = 2^64 - 1 cannot loop for ever.
    for (std::uint64_t i = 0;; ++i) {
        const std::uint64_t s = start_step + i;
        if (snap_every > 0 && s % snap_every == 0 && (i > 0 || start_step == 0)) record(s);
        if (i == n_steps) break;
        poll.between_steps(i);
        if (!step(s + 1)) break;
    }
}

template <class Record, class Step>
void run_loop(std::uint64_t n_steps, std::uint64_t snap_every, InterruptPoll& poll,
              Record&& record, Step&& step) {
    run_loop(n_steps, snap_every, 0, poll, record, step);
}

// The snapshot area (ny dx)(nx dx) of a run, from its parameter set.
template <class Params>
double snapshot_area(const Params& p) {
    return (static_cast<double>(p.ny) * p.dx) * (static_cast<double>(p.nx) * p.dx);
}

}  // namespace kestrane
