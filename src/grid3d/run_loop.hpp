// The time loop shared by the 3D runs: a step, and after every snap_every-th step (none when
// snap_every is 0) one record measured (the lines traced and followed among it), the run's
// snapshot files written; stats.json after the last step, or when the run is stopped between
// steps.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/field3d.hpp"
#include "core/interrupt.hpp"
#include "core/params3d.hpp"
#include "core/result.hpp"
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
    // The global number of the first step's predecessor: a run continued from the snapshot
    // after step k starts at k, so that its clock, external fields, noise, cadence and file
    // names carry on where the earlier run left them.
    std::uint64_t start_step = 0;
    // Keys the noise by this seed and the run's kind instead of the run's kind alone, so that
    // different seeds draw independent noise (noise_key in dynamics.hpp).
    std::optional<std::uint64_t> seed;
};

// The error for a plan whose last step number does not fit, or nothing.
inline std::optional<KestraneError> plan_error(const RunPlan3D& plan) {
    if (plan.n_steps > std::numeric_limits<std::uint64_t>::max() - plan.start_step) {
        return KestraneError::invalid_params("start_step + n_steps must be below 2^64");
    }
    return std::nullopt;
}

// How many steps the run may take from `done` before it next has something to do: a snapshot,
// or its end.
inline std::uint64_t steps_before_snapshot(const RunPlan3D& plan, std::uint64_t done) {
    const std::uint64_t left = plan.n_steps - done;
    if (plan.snap_every == 0) return left;
    const std::uint64_t to_snapshot = plan.snap_every - (plan.start_step + done) % plan.snap_every;
    return to_snapshot < left ? to_snapshot : left;
}

// One step(), or, for a step that can take several at once, step(at_most), which returns how
// many it took (1 to at_most).
template <class Step>
std::uint64_t take_steps(Step& step, std::uint64_t at_most) {
    if constexpr (std::is_invocable_r_v<std::uint64_t, Step&, std::uint64_t>) {
        return step(at_most);
    } else {
        step();
        return 1;
    }
}

// Calls step() n_steps times (or step(at_most) fewer times, as above: a stop request is then
// seen between the steps it takes together, not inside them). After each step whose global
// number s (start_step + 1 for the first) is a multiple of snap_every, takes the Record measure(s) gives and hands it to
// snapshot(record, s - 1), which adds the run's own members and writes its files named with
// s - 1. A continued run (start_step > 0) keeps the earlier stats.json records up to its
// restart time ahead of its own. stats.json is written after the last step, or when the run
// is stopped between steps, by the run that `writes_stats` (one among the processes of a run).
// Returns this run's records.
template <class Record, class Step, class Measure, class Snapshot>
Result<std::vector<Record>> run_loop_with(const RunPlan3D& plan, double dt, InterruptPoll& poll,
                                          Step&& step, Measure&& measure, Snapshot&& snapshot,
                                          bool writes_stats) {
    if (auto error = plan_error(plan)) return *error;
    const std::string stats_path = joined(plan.out_dir, "stats.json");
    std::vector<JsonMembers> rows;
    if (plan.start_step > 0) {
        auto earlier = earlier_records(stats_path, static_cast<double>(plan.start_step) * dt,
                                       stats_members(Record{}));
        if (!earlier.ok()) return earlier.error();
        rows = std::move(earlier.value());
    }
    const std::uint64_t every = plan.snap_every;
    std::vector<Record> records;
    try {
        for (std::uint64_t i = 0; i < plan.n_steps;) {
            poll.between_steps(i);
            i += take_steps(step, steps_before_snapshot(plan, i));
            const std::uint64_t s = plan.start_step + i;
            if (every == 0 || s % every != 0) continue;
            Record record = measure(s);
            snapshot(record, s - 1);
            records.push_back(record);
            rows.push_back(stats_members(record));
        }
    } catch (const Interrupted&) {
        // A run stopped on request keeps the records of the snapshots it wrote, so that it
        // can be continued from the last of them.
        if (writes_stats) write_stats_file(stats_path, json_records(rows));
        throw;
    }
    if (writes_stats) write_stats_file(stats_path, json_records(rows));
    return records;
}

// The loop of a run on one process, measuring `q` (the run's working tensor, which step()
// advances in place). When a continued run starts on a snapshot it takes the lines of `q` as
// that snapshot's, so the events counted at its first snapshot are the ones the uninterrupted
// run counts.
template <class Record, class Step, class Snapshot>
Result<std::vector<Record>> run_loop_3d(const RunPlan3D& plan, const ActiveNematicParams3D& p,
                                        const QField3D& q, InterruptPoll& poll, Step&& step,
                                        Snapshot&& snapshot) {
    LineTracker tracker;
    const std::uint64_t every = plan.snap_every;
    if (plan.start_step > 0 && every > 0 && plan.start_step % every == 0 && !plan_error(plan)) {
        tracker.take(q, plan.start_step / every, p.dx, plan.track_defects);
    }
    const auto measure = [&](std::uint64_t s) {
        const TrackedLines tracked = tracker.take(q, s / every, p.dx, plan.track_defects);
        return snapshot_stats<Record>(q, tracked.lines, tracked.n_events, s, p.dt);
    };
    return run_loop_with<Record>(plan, p.dt, poll, step, measure, snapshot, true);
}

}  // namespace kestrane::grid3d
