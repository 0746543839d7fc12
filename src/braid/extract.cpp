#include "braid/extract.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "core/error.hpp"

namespace kestrane {

// True when some two values are exactly equal; `scratch` is reused between frames.
static bool has_exact_tie(const std::vector<double>& values, std::vector<double>& scratch) {
    scratch = values;
    std::sort(scratch.begin(), scratch.end());
    return std::adjacent_find(scratch.begin(), scratch.end()) != scratch.end();
}

BraidWord extract_braid(const std::vector<Worldline>& lines) {
    const std::size_t n = lines.size();
    BraidWord word;
    if (n < 2) return word;
    word.n_strands = n;

    const std::size_t frames = lines[0].size();
    for (const Worldline& line : lines) {
        if (line.size() != frames) internal_failure("extract_braid: worldlines differ in length");
        for (const Point2& p : line) {
            // NaN breaks the ordering the sort relies on.
            if (std::isnan(p.x) || std::isnan(p.y)) internal_failure("extract_braid: NaN position");
        }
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
    // With no defect in the first frame there is nothing to track, whatever later frames hold.
    if (!frames.empty() && frames[0].empty()) return BraidWord{};
    for (std::size_t t = 0; t < frames.size(); ++t) {
        for (std::size_t k = 0; k < frames[t].size(); ++k) {
            if (std::isnan(frames[t][k].x) || std::isnan(frames[t][k].y)) {
                return "frame " + std::to_string(t) + ", defect " + std::to_string(k) +
                       " has a NaN coordinate";
            }
        }
    }
    const std::vector<Worldline> lines = track_worldlines(frames);
    return extract_braid(lines);
}

}  // namespace kestrane
