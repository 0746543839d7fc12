/*
 * Implements the helpers that every 3D run uses around its time loop. They build snapshot paths in
 * the output directory, report a failed write without stopping the run, and check a field's grid
 * against the parameter set. They also detect a field that is no longer finite and name its first
 * bad vertex, and follow disclination lines from one snapshot to the next. LineTracker keeps the
 * previous snapshot's lines, so the run must call take or take_lines once per snapshot, in step
 * order, and events are counted only from the second call on.
 */
#include "grid3d/run_files.hpp"

#include <cstdio>
#include <iostream>

#include "core/finite.hpp"
#include "geo/disclination_events.hpp"
#include "grid3d/npy.hpp"

namespace kestrane::grid3d {

// An empty dir gives the bare name, and a trailing slash is not doubled: both "out" and "out/"
// joined with "q.npy" give "out/q.npy".
std::string joined(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// The index is padded to at least six digits and grows past that: prefix "q" with index 42 gives
// "q_000042.npy", and index 1234567 gives "q_1234567.npy".
std::string snapshot_name(const char* prefix, std::uint64_t index) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s_%06llu.npy", prefix,
                  static_cast<unsigned long long>(index));
    return buffer;
}

void warn_failed_write(const std::string& path, const KestraneError& error,
                       WriteFailures* failures) {
    std::string line = "[runner_3d] warn: failed to write " + path + ": " + error.display();
    // With a collector, the line is kept for the caller to report later. Without one, it is
    // flushed at once.
    if (failures != nullptr) {
        failures->messages.push_back(std::move(line));
    } else {
        std::cerr << line << "\n" << std::flush;
    }
}

void write_snapshot(const std::string& out_dir, const char* prefix, std::uint64_t index,
                    const std::vector<double>& values, const std::array<std::uint64_t, 4>& shape,
                    WriteFailures* failures) {
    const std::string path = joined(out_dir, snapshot_name(prefix, index));
    // write_npy returns an error only when the write fails; that snapshot is then lost, but the
    // caller's loop carries on.
    if (auto error = write_npy(path, values, shape)) warn_failed_write(path, *error, failures);
}

namespace {

std::string grid_text(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz) {
    return std::to_string(nx) + " x " + std::to_string(ny) + " x " + std::to_string(nz);
}

}  // namespace

// Splits the row-major index k = (i*ny + j)*nz + l. For ny = 4, nz = 5 and k = 47: i = 47/20 = 2,
// j = 47/5 % 4 = 9 % 4 = 1, l = 47 % 5 = 2, giving "(2, 1, 2)".
std::string vertex_text(std::size_t k, std::uint64_t ny, std::uint64_t nz) {
    std::string at = "(";  // appended piece by piece: "(" + string trips a false -Wrestrict
    at += std::to_string(k / (ny * nz));
    at += ", ";
    at += std::to_string(k / nz % ny);
    at += ", ";
    at += std::to_string(k % nz);
    at += ")";
    return at;
}

std::optional<std::string> runaway_3d(const char* what, const std::vector<double>& values,
                                      std::size_t components, std::uint64_t ny, std::uint64_t nz,
                                      std::uint64_t step, std::uint64_t taken, double dt) {
    // A run asks after every step: the whole field is read then, by all the threads.
    if (all_finite_shared(values.data(), values.size())) return std::nullopt;
    // Runs only once the shared check has seen a non-finite value; this pass finds the first
    // vertex, counting in groups of `components` values. If it finds none, the field counts as
    // finite.
    const std::optional<std::size_t> vertex = first_non_finite_vertex(values, components);
    if (!vertex) return std::nullopt;
    // Also passes whether this step ended a batch of several steps taken together (taken > 1).
    return runaway_message(what, step, dt, vertex_text(*vertex, ny, nz), taken > 1);
}

std::optional<KestraneError> grid_mismatch(const char* what, std::uint64_t nx, std::uint64_t ny,
                                           std::uint64_t nz, const ActiveNematicParams3D& p) {
    // The snapshot headers take their shape from the parameter set and the data from the
    // fields: a field on another grid would write files whose header contradicts their data.
    if (nx == p.nx && ny == p.ny && nz == p.nz) return std::nullopt;
    // For example, "q_init is on a 32 x 32 x 16 grid but params describe a 64 x 64 x 64 grid".
    return KestraneError::invalid_params(std::string(what) + " is on a " + grid_text(nx, ny, nz) +
                                         " grid but params describe a " +
                                         grid_text(p.nx, p.ny, p.nz) + " grid");
}

TrackedLines LineTracker::take(const QField3D& q, std::uint64_t frame, double dx, bool track) {
    // With tracking off, no detection runs and previous_ is left as it was.
    if (!track) return {};
    return take_lines(detect_disclination_lines(q), frame, dx);
}

TrackedLines LineTracker::take_lines(std::vector<DisclinationLine> lines, std::uint64_t frame, double dx) {
    TrackedLines out;
    out.lines = std::move(lines);
    // The first call has no previous lines, so its n_events is 0. Later calls compare against the
    // last snapshot's lines, using dx as the threshold.
    if (previous_) out.n_events = detect_events(*previous_, out.lines, frame, dx).size();
    // Copied rather than moved, because out.lines is also returned; the next call compares against
    // this copy.
    previous_ = out.lines;
    return out;
}

}  // namespace kestrane::grid3d
