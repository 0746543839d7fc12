// The dry 3D run: steps, snapshots, snapshot files, line tracking and stats.json.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/field3d.hpp"
#include "core/interrupt.hpp"
#include "core/params3d.hpp"
#include "core/result.hpp"
#include "grid3d/run_loop.hpp"
#include "grid3d/snapshot_stats.hpp"

namespace kestrane::grid3d {

struct DryRun3DResult {
    QField3D q;
    std::vector<SnapStats3D> stats;
    // Set when the field stopped being finite: the run stopped after that step, with the
    // field, the records and the files it had reached, stats.json included.
    std::optional<std::string> runaway;
};

// Runs plan.n_steps dry steps on a copy of q_init. Every snap_every-th step (none when it is
// 0) records statistics, with lines and events when track_defects is set, and writes the
// field to out_dir/q_{step index:06}.npy; stats.json follows the last step. A file that
// cannot be written is noted in plan.failures (one warning line on standard error without
// them) and the run goes on. A field that stops being finite ends the run (`runaway`). The grid of q_init must be the parameter set's (an InvalidParams error naming both
// grids otherwise, before any step). `poll` is asked between steps and may end the run by
// throwing Interrupted.
Result<DryRun3DResult> run_dry_active_nematic_3d(const QField3D& q_init,
                                                 const ActiveNematicParams3D& params,
                                                 const RunPlan3D& plan, InterruptPoll poll = {});

}  // namespace kestrane::grid3d
