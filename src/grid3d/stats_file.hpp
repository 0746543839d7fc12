// stats.json of the 3D runs: one JSON object per snapshot record, members in the record's
// order, laid out by one writer for both runs, and read back when a run continues another.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/result.hpp"
#include "core/write_failures.hpp"
#include "grid3d/snapshot_stats.hpp"

namespace kestrane::grid3d {

// Shortest round-trip text of a finite number, "null" otherwise.
std::string json_number(double v);

// One record of stats.json: its members in order, each with its JSON text.
using JsonMembers = std::vector<std::pair<std::string, std::string>>;

// The members of a record in file order; the coupled run's mean_phi follows biaxiality_p.
template <class Record>
JsonMembers stats_members(const Record& r) {
    JsonMembers m{{"time", json_number(r.time)},
                  {"mean_s", json_number(r.mean_s)},
                  {"biaxiality_p", json_number(r.biaxiality_p)}};
    if constexpr (requires { r.mean_phi; }) m.emplace_back("mean_phi", json_number(r.mean_phi));
    m.emplace_back("n_disclination_lines", std::to_string(r.n_disclination_lines));
    m.emplace_back("total_line_length", json_number(r.total_line_length));
    m.emplace_back("mean_line_curvature", json_number(r.mean_line_curvature));
    m.emplace_back("n_events", std::to_string(r.n_events));
    return m;
}

// The records as stats.json lays them out: an array of objects, two-space indents, one
// member a line; "[]" when there are none.
std::string json_records(const std::vector<JsonMembers>& records);

template <class Record>
std::string stats_json(const std::vector<Record>& records) {
    std::vector<JsonMembers> rows;
    rows.reserve(records.size());
    for (const Record& r : records) rows.push_back(stats_members(r));
    return json_records(rows);
}

// For a run that continues into the directory of an earlier one: the records of the stats.json
// at `path` whose time is at or before `restart_time`, as written (none when there is no
// file). An error when the file cannot be read, is not an array of flat records, or holds
// records whose members differ from `layout` (a record of the continuing run).
Result<std::vector<JsonMembers>> earlier_records(const std::string& path, double restart_time,
                                                 const JsonMembers& layout);

// Writes `text` to `path` (created or truncated).
std::optional<KestraneError> write_text(const std::string& path, const std::string& text);

// Writes stats.json; a file that cannot be written is reported like a lost snapshot's
// (warn_failed_write).
void write_stats_file(const std::string& path, const std::string& text, WriteFailures* failures);

}  // namespace kestrane::grid3d
