#include <array>

#include "grid3d/bech_3d.hpp"
#include "grid3d/npy.hpp"
#include "grid3d/run.hpp"
#include "grid3d/run_files.hpp"

namespace kestrane::grid3d {

std::string bech_stats_json(const std::vector<BechStats3D>& records) {
    std::vector<JsonMembers> rows;
    rows.reserve(records.size());
    for (const BechStats3D& r : records) {
        rows.push_back({{"time", json_number(r.time)},
                        {"mean_s", json_number(r.mean_s)},
                        {"biaxiality_p", json_number(r.biaxiality_p)},
                        {"mean_phi", json_number(r.mean_phi)},
                        {"n_disclination_lines", std::to_string(r.n_disclination_lines)},
                        {"total_line_length", json_number(r.total_line_length)},
                        {"mean_line_curvature", json_number(r.mean_line_curvature)},
                        {"n_events", std::to_string(r.n_events)}});
    }
    return json_records(rows);
}

namespace {

BechStats3D with_phi(const SnapStats3D& s, double mean_phi) {
    return {s.time, s.mean_s, s.biaxiality_p, mean_phi, s.n_disclination_lines,
            s.total_line_length, s.mean_line_curvature, s.n_events};
}

void write_snapshot(const std::string& path, const std::vector<double>& values,
                    const std::array<std::uint64_t, 4>& shape) {
    if (auto error = write_npy(path, values, shape)) warn_failed_write(path, *error);
}

}  // namespace

Result<BechRun3DResult> run_bech_3d(const QField3D& q_init, const ScalarField3D& phi_init,
                                    const ActiveNematicParams3D& params, std::uint64_t n_steps,
                                    std::uint64_t snap_every, const std::string& out_dir,
                                    bool track_defects, InterruptPoll poll) {
    if (auto error = grid_mismatch("q_init", q_init.nx, q_init.ny, q_init.nz, params)) return *error;
    if (auto error = grid_mismatch("phi_init", phi_init.nx, phi_init.ny, phi_init.nz, params)) {
        return *error;
    }
    BechState3D state{q_init, phi_init,
                      VelocityField3D::zeros(params.nx, params.ny, params.nz, params.dx), params, 0};
    const ActiveNematicParams3D& p = state.p;
    BechStepper3D stepper(state.q, state.phi);
    LineTracker tracker;
    std::vector<BechStats3D> stats;

    for (std::uint64_t i = 0; i < n_steps; ++i) {
        poll.between_steps();
        stepper.step(state);
        if (snap_every == 0) continue;
        const std::uint64_t s = i + 1;
        if (s % snap_every != 0) continue;
        const std::uint64_t frame = s / snap_every;

        const TrackedLines tracked = tracker.take(state.q, frame, p.dx, track_defects);
        stats.push_back(with_phi(snapshot_stats(state.q, tracked.lines, tracked.n_events, s, p.dt),
                                 state.phi.mean()));

        write_snapshot(joined(out_dir, snapshot_name("q", i)), state.q.values, {p.nx, p.ny, p.nz, 5});
        write_snapshot(joined(out_dir, snapshot_name("phi", i)), state.phi.values,
                       {p.nx, p.ny, p.nz, 1});
        write_snapshot(joined(out_dir, snapshot_name("vel", i)), state.u.values,
                       {p.nx, p.ny, p.nz, 3});
    }

    // A lost statistics file is reported like a lost snapshot, not passed over.
    const std::string path = joined(out_dir, "stats.json");
    if (auto error = write_text(path, bech_stats_json(stats))) warn_failed_write(path, *error);
    return BechRun3DResult{std::move(state.q), std::move(state.phi), std::move(stats)};
}

}  // namespace kestrane::grid3d
