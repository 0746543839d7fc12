// Pieces shared by the 3D runs: file names in the output directory, the warning for a file
// that could not be written, the grid check before a run, the check for a field that stopped
// being finite and the line tracking between snapshots.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/field3d.hpp"
#include "core/params3d.hpp"
#include "core/write_failures.hpp"
#include "geo/disclination_line.hpp"

namespace kestrane::grid3d {

// dir/name, with one separator.
std::string joined(const std::string& dir, const std::string& name);

// "<prefix>_<index:06>.npy".
std::string snapshot_name(const char* prefix, std::uint64_t index);

// The line "[runner_3d] warn: failed to write <path>: <error>", kept in `failures`, or
// printed on standard error without them.
void warn_failed_write(const std::string& path, const KestraneError& error,
                       WriteFailures* failures = nullptr);

// "(i, j, l)" of vertex k of a grid with ny x nz vertices a plane.
std::string vertex_text(std::size_t k, std::uint64_t ny, std::uint64_t nz);

// After step `step` (the last of `taken` steps taken together): the message of a run whose
// field (named `what`, `components` numbers a vertex on an nx x ny x nz grid) is no longer
// finite, naming the step and the first such vertex (i, j, l); nothing while it is finite.
std::optional<std::string> runaway_3d(const char* what, const std::vector<double>& values,
                                      std::size_t components, std::uint64_t ny, std::uint64_t nz,
                                      std::uint64_t step, std::uint64_t taken, double dt);

// The InvalidParams error for a field (named `what`) whose grid is not the parameter set's,
// or nothing when they agree.
std::optional<KestraneError> grid_mismatch(const char* what, std::uint64_t nx, std::uint64_t ny,
                                           std::uint64_t nz, const ActiveNematicParams3D& p);

// Writes out_dir/<prefix>_<index:06>.npy with the given header shape; a file that cannot be
// written is reported with the warning line (above) and the run goes on.
void write_snapshot(const std::string& out_dir, const char* prefix, std::uint64_t index,
                    const std::vector<double>& values, const std::array<std::uint64_t, 4>& shape,
                    WriteFailures* failures);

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
