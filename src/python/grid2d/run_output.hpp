// What the 2D runs take besides their fields and cadence: a seed, a start step, a directory
// for snapshot files and a callable told of each snapshot. Shared by the three runs.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/field2d.hpp"
#include "core/interrupt.hpp"
#include "grid2d/bech.hpp"
#include "grid2d/run.hpp"
#include "grid3d/stats_file.hpp"
#include "python/runtime/call.hpp"
#include "python/runtime/paths.hpp"
#include "python/runtime/seed.hpp"

namespace kestrane::py {

// The parameter names as the signature lines show them, after `progress=None`.
inline constexpr char kRunExtras2D[] = "seed=None, start_step=0, out_dir=None, on_snapshot=None";

// The docstring paragraphs of those keywords.
extern const char run_extras_2d_doc[];

// Keeps the interpreter's copies of the arguments: `on_snapshot` empty for None.
struct RunExtras2D {
    SeedArg seed;
    std::uint64_t start_step = 0;
    std::optional<OutputDirectory> out_dir;
    Ref on_snapshot;
};

// Reads the four keywords from parameter `first` of the call on; refuses, before any work, an
// on_snapshot that is not callable and an out_dir that cannot be written to.
RunExtras2D run_extras_2d(Call& c, std::size_t first);

RunPlan2D plan_of(const RunExtras2D& extras, std::uint64_t n_steps, std::uint64_t snap_every);

// The snapshot files, stats.json and the on_snapshot calls of one run.
class SnapshotOutput {
public:
    // `layout` is a record of the run's kind. A continued run with an out_dir keeps the records
    // of its stats.json up to time start_step * dt (ValueError or OSError when that file
    // cannot be read or holds records of another kind).
    SnapshotOutput(const RunExtras2D& extras, double dt, grid3d::JsonMembers layout);

    // One snapshot: writes q_<step:06>.npy (and phi_...), keeps the record for stats.json and
    // calls on_snapshot(step, time, q[, phi]) with copies of the fields. An exception from
    // the callable stops the run as one from `progress` does (Interrupted, left pending).
    void take(std::uint64_t step, const QField2D& q, const ScalarField2D* phi,
              grid3d::JsonMembers record);

    // Runs `run` (which returns a Result) and writes stats.json when it ran, stopped on
    // request or not: the records so far, after the earlier ones of a continued run. A run
    // refused before its first step writes nothing.
    template <class Run>
    auto around(Run&& run) {
        try {
            auto result = run();
            if (result.ok()) finish();
            return result;
        } catch (const Interrupted&) {
            finish();
            throw;
        }
    }

private:
    void finish();

    const RunExtras2D& extras_;
    double dt_;
    std::vector<grid3d::JsonMembers> rows_;
};

grid3d::JsonMembers stats_members_2d(const SnapStats& s);
grid3d::JsonMembers stats_members_2d(const BechStats& s);

// The family runs' observers, handing each record to `output`.
inline SnapObserver snapshot_observer(SnapshotOutput& output) {
    return [&output](std::uint64_t step, const QField2D& q, const SnapStats& record) {
        output.take(step, q, nullptr, stats_members_2d(record));
    };
}
inline BechObserver bech_observer(SnapshotOutput& output) {
    return [&output](std::uint64_t step, const QField2D& q, const ScalarField2D& phi,
                     const BechStats& record) { output.take(step, q, &phi, stats_members_2d(record)); };
}

// `head`, the paragraphs of the four keywords and the one of `progress`, kept for the life of
// the process.
const char* with_run_extras_doc(const char* head);

}  // namespace kestrane::py
