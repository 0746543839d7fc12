#include "grid3d/run.hpp"

#include <cstdio>
#include <iostream>

#include "geo/disclination_events.hpp"
#include "grid3d/dynamics.hpp"
#include "grid3d/npy.hpp"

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

namespace {

std::string joined(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

std::string snapshot_name(std::uint64_t index) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "q_%06llu.npy", static_cast<unsigned long long>(index));
    return buffer;
}

void warn_failed_write(const std::string& path, const KestraneError& error) {
    std::cerr << "[runner_3d] warn: failed to write " << path << ": " << error.display() << "\n"
              << std::flush;
}

std::string grid_text(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz) {
    return std::to_string(nx) + " x " + std::to_string(ny) + " x " + std::to_string(nz);
}

}  // namespace

Result<DryRun3DResult> run_dry_active_nematic_3d(const QField3D& q_init,
                                                 const ActiveNematicParams3D& params,
                                                 std::uint64_t n_steps, std::uint64_t snap_every,
                                                 const std::string& out_dir, bool track_defects,
                                                 InterruptPoll poll) {
    // The snapshot header takes its shape from the parameter set and the data from the
    // field: a field on another grid would write files whose header contradicts their data.
    if (q_init.nx != params.nx || q_init.ny != params.ny || q_init.nz != params.nz) {
        return KestraneError::invalid_params(
            "q_init is on a " + grid_text(q_init.nx, q_init.ny, q_init.nz) +
            " grid but params describe a " + grid_text(params.nx, params.ny, params.nz) + " grid");
    }
    const ActiveNematicParams3D p = params;
    DryRun3DResult run{q_init, {}};
    std::uint64_t step = 0;
    std::optional<std::vector<DisclinationLine>> previous;
    const std::array<std::uint64_t, 4> shape{p.nx, p.ny, p.nz, 5};
    std::vector<double> buffer;

    for (std::uint64_t i = 0; i < n_steps; ++i) {
        poll.between_steps();
        dry_step_3d(run.q, p, step, buffer);
        if (snap_every == 0) continue;
        const std::uint64_t s = i + 1;
        if (s % snap_every != 0) continue;
        const std::uint64_t frame = s / snap_every;

        std::vector<DisclinationLine> lines;
        std::uint64_t n_events = 0;
        if (track_defects) {
            lines = detect_disclination_lines(run.q);
            if (previous) n_events = detect_events(*previous, lines, frame, p.dx).size();
            previous = lines;
        }
        run.stats.push_back(snapshot_stats(run.q, lines, n_events, s, p.dt));

        const std::string path = joined(out_dir, snapshot_name(i));
        if (auto error = write_npy(path, run.q.values, shape)) warn_failed_write(path, *error);
    }

    // A lost statistics file is reported like a lost snapshot, not passed over.
    const std::string path = joined(out_dir, "stats.json");
    if (auto error = write_text(path, stats_json(run.stats))) warn_failed_write(path, *error);
    return run;
}

}  // namespace kestrane::grid3d
