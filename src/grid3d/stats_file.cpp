#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <memory>

#include "core/format.hpp"
#include "grid3d/npy.hpp"
#include "grid3d/run.hpp"
#include "grid3d/run_files.hpp"

namespace kestrane::grid3d {

std::string json_records(const std::vector<JsonMembers>& records) {
    if (records.empty()) return "[]";
    std::string out = "[";
    for (std::size_t k = 0; k < records.size(); ++k) {
        out += k == 0 ? "\n  {\n" : ",\n  {\n";
        const JsonMembers& members = records[k];
        for (std::size_t m = 0; m < members.size(); ++m) {
            out += "    \"";
            out += members[m].first;
            out += "\": " + members[m].second;
            out += m + 1 < members.size() ? ",\n" : "\n  }";
        }
    }
    out += "\n]";
    return out;
}

std::string stats_json(const std::vector<SnapStats3D>& records) {
    std::vector<JsonMembers> rows;
    rows.reserve(records.size());
    for (const SnapStats3D& r : records) {
        rows.push_back({{"time", json_number(r.time)},
                        {"mean_s", json_number(r.mean_s)},
                        {"biaxiality_p", json_number(r.biaxiality_p)},
                        {"n_disclination_lines", std::to_string(r.n_disclination_lines)},
                        {"total_line_length", json_number(r.total_line_length)},
                        {"mean_line_curvature", json_number(r.mean_line_curvature)},
                        {"n_events", std::to_string(r.n_events)}});
    }
    return json_records(rows);
}

std::optional<KestraneError> write_text(const std::string& path, const std::string& text) {
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return KestraneError::io(std::strerror(errno));
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const int saved = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written) return KestraneError::io(std::strerror(saved));
    if (!closed) return KestraneError::io(std::strerror(errno));
    return std::nullopt;
}

}  // namespace kestrane::grid3d
