// Pieces shared by the 3D runs: file names in the output directory, the warning for a file
// that could not be written, the grid check before a run and the line tracking between
// snapshots.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/field3d.hpp"
#include "core/params3d.hpp"
#include "geo/disclination_line.hpp"

namespace kestrane::grid3d {

// dir/name, with one separator.
std::string joined(const std::string& dir, const std::string& name);

// "<prefix>_<index:06>.npy".
std::string snapshot_name(const char* prefix, std::uint64_t index);

// One line on standard error: "[runner_3d] warn: failed to write <path>: <error>".
void warn_failed_write(const std::string& path, const KestraneError& error);

// The InvalidParams error for a field (named `what`) whose grid is not the parameter set's,
// or nothing when they agree.
std::optional<KestraneError> grid_mismatch(const char* what, std::uint64_t nx, std::uint64_t ny,
                                           std::uint64_t nz, const ActiveNematicParams3D& p);

// Writes out_dir/<prefix>_<index:06>.npy with the given header shape; a file that cannot be
// written is reported with the warning line and the run goes on.
void write_snapshot(const std::string& out_dir, const char* prefix, std::uint64_t index,
                    const std::vector<double>& values, const std::array<std::uint64_t, 4>& shape);

// Lines of the current snapshot and the events since the previous one.
struct TrackedLines {
    std::vector<DisclinationLine> lines;
    std::uint64_t n_events = 0;
};

// Remembers the previous snapshot's lines for event detection (threshold dx).
class LineTracker {
public:
    // Nothing (no lines, no events) when tracking is off.
    TrackedLines take(const QField3D& q, std::uint64_t frame, double dx, bool track);
    // The same for lines found elsewhere (a distributed run builds them from the points of
    // all its ranks).
    TrackedLines take_lines(std::vector<DisclinationLine> lines, std::uint64_t frame, double dx);

private:
    std::optional<std::vector<DisclinationLine>> previous_;
};

}  // namespace kestrane::grid3d
