#include "braid/extract.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <utility>

#include "core/error.hpp"

namespace kestrane {

// True when some two values are exactly equal; `scratch` is reused between frames. NaN
// equals nothing, so it is left out (sorting with it would not be an ordering).
static bool has_exact_tie(const std::vector<double>& values, std::vector<double>& scratch) {
    scratch.clear();
    for (double v : values) {
        if (!std::isnan(v)) scratch.push_back(v);
    }
    std::sort(scratch.begin(), scratch.end());
    return std::adjacent_find(scratch.begin(), scratch.end()) != scratch.end();
}

Result<BraidWord, std::string> extract_braid(const std::vector<Worldline>& lines) {
    const std::size_t n = lines.size();
    BraidWord word;
    if (n < 2) return word;
    word.n_strands = n;

    const std::size_t frames = lines[0].size();
    for (const Worldline& line : lines) {
        if (line.size() != frames) internal_failure("extract_braid: worldlines differ in length");
    }

    const auto nan_at = [&](std::size_t t) -> std::optional<std::string> {
        for (std::size_t s = 0; s < n; ++s) {
            if (std::isnan(lines[s][t].x) || std::isnan(lines[s][t].y)) {
                return "frame " + std::to_string(t) + ", defect " +
                       std::to_string(lines[s][t].defect) + " has a NaN coordinate";
            }
        }
        return std::nullopt;
    };

    std::vector<double> xs(n), ys(n), scratch;
    std::vector<std::size_t> order(n), reference, work, where(n);
    for (std::size_t t = 0; t < frames; ++t) {
        // Every frame but the last was the start of a nearest-defect match in tracking, and
        // from a NaN position every distance is NaN: the worldline took whichever defect was
        // listed first, so nothing after it means anything, whether this frame is ordered
        // or skipped.
        if (t + 1 < frames) {
            if (auto error = nan_at(t)) return *error;
        }
        for (std::size_t s = 0; s < n; ++s) {
            xs[s] = lines[s][t].x;
            ys[s] = lines[s][t].y;
        }
        // An exact tie leaves the order, or the sign of an exchange, undecided.
        if (has_exact_tie(xs, scratch) || has_exact_tie(ys, scratch)) continue;
        // A frame that is ordered needs every position: NaN has no place in the x order
        // and cannot sign an exchange.
        if (auto error = nan_at(t)) return *error;

        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return xs[a] < xs[b]; });
        if (reference.empty()) {
            reference = order;
            continue;
        }
        if (order == reference) continue;

        // `where` inverts `work` (where[strand] = its position), so finding the moving
        // strand costs nothing and a frame costs O(n) plus one step per exchange.
        work = reference;
        for (std::size_t p = 0; p < n; ++p) where[work[p]] = p;
        for (std::size_t p = 0; p < n; ++p) {
            const std::size_t moving = order[p];
            // Everything left of p already matches `order`, so the strand is further right.
            std::size_t k = where[moving];
            if (k < p) internal_failure("extract_braid: strand missing from the order");
            for (; k > p; --k) {
                const std::size_t passed = work[k - 1];
                work[k] = passed;
                where[passed] = k;
                word.generators.push_back({k, !(ys[moving] > ys[passed])});
            }
            work[p] = moving;
            where[moving] = p;
        }
        reference = order;
    }
    return word;
}

Result<BraidWord, std::string> braid_word_from_frames(
    const std::vector<std::vector<DefectTriple>>& frames) {
    return extract_braid(track_worldlines(frames));
}

}  // namespace kestrane
