// The dry run driver and its per-snapshot statistics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/field2d.hpp"
#include "core/interrupt.hpp"
#include "core/params2d.hpp"
#include "core/result.hpp"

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

// The InvalidParams error of a run whose starting Q field is off the parameter set's grid or
// not finite, or nothing.
std::optional<KestraneError> check_run_start(const QField2D& q_init, const ActiveNematicParams& p);

// After step `step`: the runaway message when q is no longer finite.
std::optional<std::string> q_runaway(const QField2D& q, std::uint64_t step, double dt);

struct DryRunResult {
    QField2D q;
    std::vector<SnapStats> stats;
    // Set when the field stopped being finite: the run stopped after that step, with the
    // field and the records it had reached.
    std::optional<std::string> runaway;
};

// Steps a copy of q_init n_steps times and records a snapshot before every step whose index
// is a multiple of snap_every, and after the last one when n_steps is such a multiple; no
// snapshots when snap_every is 0. q_init must be finite and on the parameter set's grid and
// spacing (an InvalidParams error otherwise, before any step): the snapshot area and the
// noise key come from the parameter set, the stencil from the field. `poll` is asked between
// steps and may end the run by throwing Interrupted.
Result<DryRunResult> run_dry_active_nematic(const QField2D& q_init, const ActiveNematicParams& p,
                                    std::uint64_t n_steps, std::uint64_t snap_every,
                                    InterruptPoll poll = {});

}  // namespace kestrane
