// Pieces shared by the 3D runs: file names in the output directory, the warning for a file
// that could not be written, the grid check before a run and the line tracking between
// snapshots.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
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

// Shortest round-trip text of a finite number, "null" otherwise.
std::string json_number(double v);

// One record of stats.json: its members in order, each with its JSON text.
using JsonMembers = std::vector<std::pair<const char*, std::string>>;

// The records as stats.json lays them out: an array of objects, two-space indents, one
// member a line; "[]" when there are none.
std::string json_records(const std::vector<JsonMembers>& records);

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

private:
    std::optional<std::vector<DisclinationLine>> previous_;
};

}  // namespace kestrane::grid3d
