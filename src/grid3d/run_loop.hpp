// The time loop shared by the 3D runs: a step, and after every snap_every-th step (none when
// snap_every is 0) the lines traced and followed, one record measured, the run's snapshot
// files written; stats.json after the last step; a stop check between steps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/field3d.hpp"
#include "core/interrupt.hpp"
#include "core/params3d.hpp"
#include "grid3d/run_files.hpp"
#include "grid3d/snapshot_stats.hpp"
#include "grid3d/stats_file.hpp"

namespace kestrane::grid3d {

// What a 3D run is asked for besides its fields and parameters.
struct RunPlan3D {
    std::uint64_t n_steps = 0;
    std::uint64_t snap_every = 0;
    std::string out_dir;
    bool track_defects = false;
};

// Calls step() n_steps times. After step i (counted from 0) whose number i + 1 is a multiple
// of snap_every, measures a Record of `q` (the run's working tensor, which step() advances in
// place) and hands it to snapshot(record, i), which adds the run's own members and writes its
// files named with i. Returns the records in snapshot order.
template <class Record, class Step, class Snapshot>
std::vector<Record> run_loop_3d(const RunPlan3D& plan, const ActiveNematicParams3D& p,
                                const QField3D& q, InterruptPoll& poll, Step&& step,
                                Snapshot&& snapshot) {
    LineTracker tracker;
    std::vector<Record> records;
    for (std::uint64_t i = 0; i < plan.n_steps; ++i) {
        poll.between_steps();
        step();
        if (plan.snap_every == 0) continue;
        const std::uint64_t s = i + 1;
        if (s % plan.snap_every != 0) continue;
        const TrackedLines tracked = tracker.take(q, s / plan.snap_every, p.dx, plan.track_defects);
        Record record = snapshot_stats<Record>(q, tracked.lines, tracked.n_events, s, p.dt);
        snapshot(record, i);
        records.push_back(record);
    }
    write_stats_file(joined(plan.out_dir, "stats.json"), stats_json(records));
    return records;
}

}  // namespace kestrane::grid3d
