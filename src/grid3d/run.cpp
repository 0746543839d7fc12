#include "grid3d/run.hpp"

#include "grid3d/dynamics.hpp"
#include "grid3d/npy.hpp"
#include "grid3d/run_files.hpp"

namespace kestrane::grid3d {

SnapStats3D snapshot_stats(const QField3D& q, const std::vector<DisclinationLine>& lines,
                           std::uint64_t n_events, std::uint64_t step_number, double dt) {
    SnapStats3D s;
    s.time = static_cast<double>(step_number) * dt;
    s.mean_s = q.mean_s();
    double p_sum = -0.0;
    for (double p : q.biaxiality()) p_sum += p;
    s.biaxiality_p = p_sum / static_cast<double>(q.len());
    s.n_disclination_lines = lines.size();
    double length = 0.0, curvature = 0.0;
    for (const auto& line : lines) {
        length += static_cast<double>(line.vertices.size());
        for (double c : line.curvatures) curvature += c;
    }
    s.total_line_length = length;
    s.mean_line_curvature = length > 0.0 ? curvature / length : 0.0;
    s.n_events = n_events;
    return s;
}

Result<DryRun3DResult> run_dry_active_nematic_3d(const QField3D& q_init,
                                                 const ActiveNematicParams3D& params,
                                                 std::uint64_t n_steps, std::uint64_t snap_every,
                                                 const std::string& out_dir, bool track_defects,
                                                 InterruptPoll poll) {
    if (auto error = grid_mismatch("q_init", q_init.nx, q_init.ny, q_init.nz, params)) return *error;
    const ActiveNematicParams3D p = params;
    DryRun3DResult run{q_init, {}};
    std::uint64_t step = 0;
    LineTracker tracker;
    const std::array<std::uint64_t, 4> shape{p.nx, p.ny, p.nz, 5};
    std::vector<double> buffer;

    for (std::uint64_t i = 0; i < n_steps; ++i) {
        poll.between_steps();
        dry_step_3d(run.q, p, step, buffer);
        if (snap_every == 0) continue;
        const std::uint64_t s = i + 1;
        if (s % snap_every != 0) continue;
        const std::uint64_t frame = s / snap_every;

        const TrackedLines tracked = tracker.take(run.q, frame, p.dx, track_defects);
        run.stats.push_back(snapshot_stats(run.q, tracked.lines, tracked.n_events, s, p.dt));

        const std::string path = joined(out_dir, snapshot_name("q", i));
        if (auto error = write_npy(path, run.q.values, shape)) warn_failed_write(path, *error);
    }

    // A lost statistics file is reported like a lost snapshot, not passed over.
    const std::string path = joined(out_dir, "stats.json");
    if (auto error = write_text(path, stats_json(run.stats))) warn_failed_write(path, *error);
    return run;
}

}  // namespace kestrane::grid3d
