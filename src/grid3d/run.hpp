// The dry 3D run: steps, snapshots, snapshot files, line tracking and stats.json.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/field3d.hpp"
#include "core/interrupt.hpp"
#include "core/params3d.hpp"
#include "core/result.hpp"
#include "geo/disclination_line.hpp"

namespace kestrane::grid3d {

struct SnapStats3D {
    double time = 0.0;
    double mean_s = 0.0;
    double biaxiality_p = 0.0;
    std::uint64_t n_disclination_lines = 0;
    double total_line_length = 0.0;    // vertex counts summed, in vertex units
    double mean_line_curvature = 0.0;  // curvature per vertex over all lines
    std::uint64_t n_events = 0;
};

// Statistics of one snapshot taken after step `step_number` (counted from 1).
SnapStats3D snapshot_stats(const QField3D& q, const std::vector<DisclinationLine>& lines,
                           std::uint64_t n_events, std::uint64_t step_number, double dt);

// The records as a pretty-printed JSON array; non-finite floats as null.
std::string stats_json(const std::vector<SnapStats3D>& records);

// Writes `text` to `path` (created or truncated).
std::optional<KestraneError> write_text(const std::string& path, const std::string& text);

struct DryRun3DResult {
    QField3D q;
    std::vector<SnapStats3D> stats;
};

// Runs n_steps dry steps on a copy of q_init. Every snap_every-th step (none when it is 0)
// records statistics, with lines and events when track_defects is set, and writes the field
// to out_dir/q_{step index:06}.npy; stats.json follows the last step. A file that cannot be
// written is reported with one warning line on standard error and the run goes on. The grid of
// q_init must be the parameter set's (an InvalidParams error naming both grids otherwise,
// before any step). `poll` is asked between steps and may end the run by throwing Interrupted.
Result<DryRun3DResult> run_dry_active_nematic_3d(const QField3D& q_init,
                                                 const ActiveNematicParams3D& params,
                                                 std::uint64_t n_steps, std::uint64_t snap_every,
                                                 const std::string& out_dir, bool track_defects,
                                                 InterruptPoll poll = {});

}  // namespace kestrane::grid3d
