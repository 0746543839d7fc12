#include "braid/extract.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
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

    std::vector<double> xs(n), ys(n), scratch;
    std::vector<std::size_t> order(n), reference, work;
    for (std::size_t t = 0; t < frames; ++t) {
        for (std::size_t s = 0; s < n; ++s) {
            xs[s] = lines[s][t].x;
            ys[s] = lines[s][t].y;
        }
        // An exact tie leaves the order, or the sign of an exchange, undecided.
        if (has_exact_tie(xs, scratch) || has_exact_tie(ys, scratch)) continue;
        // A frame that is ordered needs every position: NaN has no place in the x order
        // and cannot sign an exchange.
        for (std::size_t s = 0; s < n; ++s) {
            if (std::isnan(xs[s]) || std::isnan(ys[s])) {
                return "frame " + std::to_string(t) + ", defect " +
                       std::to_string(lines[s][t].defect) + " has a NaN coordinate";
            }
        }

        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return xs[a] < xs[b]; });
        if (reference.empty()) {
            reference = order;
            continue;
        }
        if (order == reference) continue;

        work = reference;
        for (std::size_t p = 0; p < n; ++p) {
            while (work[p] != order[p]) {
                const std::size_t moving = order[p];
                // Everything left of p already matches `order`, so the strand is further right.
                const std::size_t k = static_cast<std::size_t>(
                    std::find(work.begin() + static_cast<std::ptrdiff_t>(p) + 1, work.end(), moving) -
                    work.begin());
                if (k >= n) internal_failure("extract_braid: strand missing from the order");
                const std::size_t passed = work[k - 1];
                std::swap(work[k - 1], work[k]);
                word.generators.push_back({k, !(ys[moving] > ys[passed])});
            }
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
