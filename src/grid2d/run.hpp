// The dry run driver and its per-snapshot statistics.
#pragma once

#include <cstdint>
#include <vector>

#include "core/field2d.hpp"
#include "core/interrupt.hpp"
#include "core/params2d.hpp"

namespace kestrane {

struct SnapStats {
    double time = 0.0;
    double mean_s = 0.0;
    std::uint64_t n_defects = 0;
    std::uint64_t n_plus = 0;
    std::uint64_t n_minus = 0;
    double defect_density = 0.0;  // n_defects / area
};

// Statistics of one field: mean S and the defects found with threshold pi/2.
SnapStats snapshot(const QField2D& q, double time, double area);

struct DryRunResult {
    QField2D q;
    std::vector<SnapStats> stats;
};

// Steps a copy of q_init n_steps times and records a snapshot before every step whose index
// is a multiple of snap_every, and after the last one when n_steps is such a multiple; no
// snapshots when snap_every is 0. The snapshot area and the noise key come from the
// parameter set's grid; the stencil uses the field's. `poll` is asked between steps and
// may end the run by throwing Interrupted.
DryRunResult run_dry_active_nematic(const QField2D& q_init, const ActiveNematicParams& p,
                                    std::uint64_t n_steps, std::uint64_t snap_every,
                                    InterruptPoll poll = {});

}  // namespace kestrane
