/*
 * Formats stats.json records as text and writes files. A failed write is passed to
 * warn_failed_write instead of ending the run.
 */
#include "grid3d/stats_file.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/format.hpp"
#include "grid3d/run_files.hpp"

namespace kestrane::grid3d {

// JSON has no NaN or infinity, so they become null. When the file is read back, a record whose
// time is null is dropped.
std::string json_number(double v) { return std::isfinite(v) ? format_shortest(v) : "null"; }

std::string json_records(const std::vector<JsonMembers>& records) {
    if (records.empty()) return "[]";
    std::string out = "[";
    for (std::size_t k = 0; k < records.size(); ++k) {
        // Each object opens on its own line and follows a comma after the first: two records give
        // "[\n  {\n    ...\n  },\n  {\n    ...\n  }\n]".
        out += k == 0 ? "\n  {\n" : ",\n  {\n";
        const JsonMembers& members = records[k];
        for (std::size_t m = 0; m < members.size(); ++m) {
            out += "    \"";
            out += members[m].first;
            out += "\": " + members[m].second;
            // After the last member the object is closed at a two-space indent instead of adding a
            // comma.
            out += m + 1 < members.size() ? ",\n" : "\n  }";
        }
    }
    out += "\n]";
    return out;
}

std::optional<KestraneError> write_text(const std::string& path, const std::string& text) {
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return KestraneError::io(std::strerror(errno));
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // errno is saved before fclose, which may overwrite it. A failed write is reported ahead of a
    // failed close.
    const int saved = errno;
    // The file is closed even when the write fell short.
    const bool closed = std::fclose(file) == 0;
    if (!written) return KestraneError::io(std::strerror(saved));
    if (!closed) return KestraneError::io(std::strerror(errno));
    return std::nullopt;
}

void write_stats_file(const std::string& path, const std::string& text, WriteFailures* failures) {
    if (auto error = write_text(path, text)) warn_failed_write(path, *error, failures);
}

}  // namespace kestrane::grid3d
