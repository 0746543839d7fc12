// The files a run could not write. A run goes on when a file fails (its other files and its
// result are still worth having); the failures are kept as values for the caller to report,
// which the Python binding does with one RuntimeWarning each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrane {

struct WriteFailures {
    // One line a file: "[runner_3d] warn: failed to write <path>: <error>" (the path as the
    // system names it, so not always UTF-8).
    std::vector<std::string> messages;
    std::uint64_t snapshots = 0;       // snapshots the run wrote or tried to
    std::uint64_t lost_snapshots = 0;  // those with a file that could not be written

    // Counts a snapshot whose files were attempted after `before` messages had been kept.
    void count_snapshot(std::size_t before) {
        ++snapshots;
        if (messages.size() > before) ++lost_snapshots;
    }
    // Whether the run made snapshots and none of them was written whole.
    bool every_snapshot_lost() const { return snapshots > 0 && lost_snapshots == snapshots; }
};

}  // namespace kestrane
