// The coupled Beris-Edwards-Cahn-Hilliard model: the hydrodynamic rotor field Q and the lipid
// volume fraction phi, which follows a Cahn-Hilliard equation driven by the smoothed order
// tensor Q_lip (the K0 transfer map of Q) and advected by the flow.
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
#include "grid2d/run.hpp"

namespace kestrane {

struct BechStats {
    double time = 0.0;
    double mean_s = 0.0;
    std::uint64_t n_defects = 0;
    std::uint64_t n_plus = 0;
    std::uint64_t n_minus = 0;
    double defect_density = 0.0;
    double mean_phi = 0.0;
    double phi_variance = 0.0;
    double mean_grad_phi_sq = 0.0;
};

BechStats bech_snapshot(const QField2D& q, const ScalarField2D& phi, double time, double area);

struct BechRunResult {
    QField2D q;
    ScalarField2D phi;
    std::vector<BechStats> stats;
    std::optional<std::string> runaway;  // as for the dry run: Q or phi stopped being finite
};

// Copies of q_init and phi_init advanced n_steps coupled steps: the Stokes flow u of Q, the
// hydrodynamic Euler update of Q with u, the noise on Q, then one Cahn-Hilliard step of phi
// with the transfer map of the new Q and the same u. Records, checks and stops as the dry run
// does; phi_init must be on Q's grid and spacing too.
Result<BechRunResult> run_bech(const QField2D& q_init, const ScalarField2D& phi_init,
                       const ActiveNematicParams& p, std::uint64_t n_steps,
                       std::uint64_t snap_every, InterruptPoll poll = {});

// Told of every record of the coupled run as it is made, as SnapObserver is of the dry run's.
using BechObserver = std::function<void(std::uint64_t step, const QField2D& q,
                                        const ScalarField2D& phi, const BechStats& record)>;

// The same for a plan, as the dry run's.
Result<BechRunResult> run_bech(const QField2D& q_init, const ScalarField2D& phi_init,
                               const ActiveNematicParams& p, const RunPlan2D& plan,
                               InterruptPoll poll = {}, const BechObserver& observe = {});

}  // namespace kestrane
