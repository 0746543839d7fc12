// The dry run driver and its per-snapshot statistics.
#pragma once

#include <cstdint>
#include <functional>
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

// What a 2D run is asked for besides its fields and parameters.
struct RunPlan2D {
    std::uint64_t n_steps = 0;
    std::uint64_t snap_every = 0;
    // The global number of the step the run starts after: a run continued from the field
    // after step k starts at k, so that its clock, noise, cadence and runaway messages carry
    // on where the earlier run left them.
    std::uint64_t start_step = 0;
    // Keys the noise by (seed, grid) instead of (grid, n_steps): different seeds draw
    // independent streams, and the noise of step s does not depend on how the run is cut.
    std::optional<std::uint64_t> seed;
};

// The InvalidParams error of a plan that cannot be run as asked, or nothing: a last step
// past 2^64 - 1, or a continued run with noise and no seed (its unseeded stream is keyed by
// the whole run's length, which a part of the run does not know).
std::optional<KestraneError> plan_error(const RunPlan2D& plan, const ActiveNematicParams& p);

// Told of every record as it is made: the global step, the field then and the record.
using SnapObserver = std::function<void(std::uint64_t step, const QField2D& q, const SnapStats& record)>;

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

// The same for a plan (records at the global steps of run_loop, plan_error checked before
// any step); `observe`, when given, is told of each record after it is made, and may end the
// run by throwing Interrupted.
Result<DryRunResult> run_dry_active_nematic(const QField2D& q_init, const ActiveNematicParams& p,
                                            const RunPlan2D& plan, InterruptPoll poll = {},
                                            const SnapObserver& observe = {});

}  // namespace kestrane
