#include "braid/windows.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "braid/extract.hpp"
#include "core/format.hpp"

namespace kestrane {

namespace {

using Frame = std::vector<DefectTriple>;
using Box = std::optional<std::array<double, 2>>;

// The displacement from a to b, through the periodic boundary along a periodic axis.
double step(double from, double to, const Box& box, int axis) {
    const double d = to - from;
    if (!box) return d;
    const double period = (*box)[static_cast<std::size_t>(axis)];
    return d - period * std::nearbyint(d / period);
}

std::optional<std::string> check(const std::vector<Frame>& frames, double max_step, const Box& box) {
    if (!(std::isfinite(max_step) && max_step > 0.0)) {
        return "max_step must be positive and finite, got " + format_shortest(max_step);
    }
    if (box) {
        const auto [lx, ly] = *box;
        if (!(std::isfinite(lx) && lx > 0.0 && std::isfinite(ly) && ly > 0.0)) {
            return "box lengths must be positive and finite, got (" + format_shortest(lx) + ", " +
                   format_shortest(ly) + ")";
        }
        // Beyond half a box length a step could reach a defect through either side.
        if (!(max_step < 0.5 * std::min(lx, ly))) {
            return "max_step must be less than half the smaller box length (" +
                   format_shortest(0.5 * std::min(lx, ly)) + "), got " + format_shortest(max_step);
        }
    }
    for (std::size_t t = 0; t < frames.size(); ++t) {
        for (std::size_t k = 0; k < frames[t].size(); ++k) {
            const DefectTriple& d = frames[t][k];
            if (!std::isfinite(d.x) || !std::isfinite(d.y)) {
                return "frame " + std::to_string(t) + ", defect " + std::to_string(k) +
                       ": coordinates must be finite, got (" + format_shortest(d.x) + ", " +
                       format_shortest(d.y) + ")";
            }
        }
    }
    return std::nullopt;
}

// next[k]: the defect of `b` that defect k of `a` moves to, when every defect of both frames
// is linked; nothing otherwise.
std::optional<std::vector<std::size_t>> link(const Frame& a, const Frame& b, double max_step,
                                             const Box& box) {
    if (a.size() != b.size()) return std::nullopt;
    std::vector<std::tuple<double, std::size_t, std::size_t>> pairs;
    const double reach = max_step * max_step;
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (std::size_t j = 0; j < b.size(); ++j) {
            if (a[i].charge != b[j].charge) continue;
            const double dx = step(a[i].x, b[j].x, box, 0), dy = step(a[i].y, b[j].y, box, 1);
            const double d2 = dx * dx + dy * dy;
            if (d2 <= reach) pairs.emplace_back(d2, i, j);
        }
    }
    std::sort(pairs.begin(), pairs.end());
    constexpr std::size_t kFree = static_cast<std::size_t>(-1);
    std::vector<std::size_t> next(a.size(), kFree);
    std::vector<bool> taken(b.size(), false);
    std::size_t linked = 0;
    for (const auto& [d2, i, j] : pairs) {
        if (next[i] != kFree || taken[j]) continue;
        next[i] = j;
        taken[j] = true;
        ++linked;
    }
    if (linked != a.size()) return std::nullopt;
    return next;
}

struct Position {
    double x, y;
    std::size_t defect;  // index in its frame
};

// Directions (1, t) to project on, with (-t, 1) as the height that signs an exchange: first
// the axes themselves, then slopes spread by the golden ratio.
double slope(std::size_t k) {
    if (k == 0) return 0.0;
    const double u = static_cast<double>(k) * 0.6180339887498949;
    return (u - std::floor(u)) - 0.5;
}

bool tied(std::vector<double>& values) {
    std::sort(values.begin(), values.end());
    return std::adjacent_find(values.begin(), values.end()) != values.end();
}

// Frames of the window in which two strands share a projection or a height along slope t.
std::size_t tied_frames(const std::vector<std::vector<Position>>& strands, double t) {
    const std::size_t frames = strands.front().size();
    std::size_t count = 0;
    std::vector<double> along(strands.size()), across(strands.size());
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t s = 0; s < strands.size(); ++s) {
            const Position& p = strands[s][f];
            along[s] = p.x + t * p.y;
            across[s] = p.y - t * p.x;
        }
        if (tied(along) || tied(across)) ++count;
    }
    return count;
}

// Images of the first frame's defects that put them side by side along one periodic axis:
// the cut through the box is moved into the widest gap between them, so that a cluster that
// straddles the seam is read as one cluster, not two a box length apart. Returns the whole
// box lengths to add to each defect's coordinate; all zero where the seam already lies in the
// widest gap (ties go to the seam), so a cluster inside the box is read as given.
std::vector<double> contiguous_shifts(const std::vector<double>& coordinate, double period) {
    const std::size_t n = coordinate.size();
    std::vector<double> shift(n, 0.0);
    std::vector<std::pair<double, std::size_t>> wrapped(n);
    for (std::size_t s = 0; s < n; ++s) {
        const double c = coordinate[s];
        wrapped[s] = {c - period * std::floor(c / period), s};
    }
    std::sort(wrapped.begin(), wrapped.end());
    double widest = wrapped.front().first + period - wrapped.back().first;
    std::size_t cut = n;  // the cut follows wrapped[cut - 1]; n means the seam
    for (std::size_t k = 0; k + 1 < n; ++k) {
        const double gap = wrapped[k + 1].first - wrapped[k].first;
        if (gap > widest) {
            widest = gap;
            cut = k + 1;
        }
    }
    // Images in [start, start + period): the defects below the cut go up by a box length.
    std::vector<double> image(n);
    for (std::size_t k = 0; k < n; ++k) {
        image[wrapped[k].second] = wrapped[k].first + (k < cut && cut < n ? period : 0.0);
    }
    // As whole box lengths from the given coordinates, the common part taken out.
    std::vector<double> turns(n);
    for (std::size_t s = 0; s < n; ++s) turns[s] = std::nearbyint((image[s] - coordinate[s]) / period);
    const double least = *std::min_element(turns.begin(), turns.end());
    for (std::size_t s = 0; s < n; ++s) shift[s] = (turns[s] - least) * period;
    return shift;
}

// The first frame at which the window's unwrapped defects span a whole box length along an
// axis: from there they no longer fit in one box, and some strand has gone round the box
// relative to another (a braid of the torus, not of the plane). Nothing when they always fit.
struct Winding {
    std::size_t frame;  // counted from the window's first
    int axis;
    double span;
};

std::optional<Winding> winds_round(const std::vector<std::vector<Position>>& strands, const Box& box) {
    if (!box) return std::nullopt;
    const std::size_t frames = strands.front().size();
    for (std::size_t f = 0; f < frames; ++f) {
        for (int axis = 0; axis < 2; ++axis) {
            double lo = std::numeric_limits<double>::infinity(), hi = -lo;
            for (const auto& strand : strands) {
                const double c = axis == 0 ? strand[f].x : strand[f].y;
                lo = std::min(lo, c);
                hi = std::max(hi, c);
            }
            if (hi - lo >= (*box)[static_cast<std::size_t>(axis)]) return Winding{f, axis, hi - lo};
        }
    }
    return std::nullopt;
}

BraidWord window_word(const std::vector<std::vector<Position>>& strands) {
    constexpr std::size_t kDirections = 64;
    double t = 0.0;
    std::size_t fewest = static_cast<std::size_t>(-1);
    for (std::size_t k = 0; k < kDirections && fewest > 0; ++k) {
        const std::size_t ties = tied_frames(strands, slope(k));
        if (ties < fewest) {
            fewest = ties;
            t = slope(k);
        }
    }
    std::vector<Worldline> lines;
    lines.reserve(strands.size());
    for (const auto& strand : strands) {
        Worldline& line = lines.emplace_back();
        for (const Position& p : strand) line.push_back({p.x + t * p.y, p.y - t * p.x, p.defect});
    }
    Result<BraidWord, std::string> word = extract_braid(lines);
    if (!word.ok()) internal_failure("braid_windows: " + word.error());  // positions are finite
    return word.value();
}

}  // namespace

Result<std::vector<BraidWindow>, std::string> braid_windows(const std::vector<Frame>& frames,
                                                            double max_step, const Box& box,
                                                            WrapRule on_wrap) {
    if (auto error = check(frames, max_step, box)) return *error;
    std::vector<BraidWindow> windows;
    std::size_t first = 0;
    while (first < frames.size()) {
        // Grow the window while every defect carries on into the next frame.
        std::vector<std::vector<std::size_t>> links;
        std::size_t last = first;
        while (last + 1 < frames.size()) {
            auto next = link(frames[last], frames[last + 1], max_step, box);
            if (!next) break;
            links.push_back(std::move(*next));
            ++last;
        }
        const Frame& start = frames[first];
        if (last > first && start.size() >= 2) {
            std::vector<double> shift_x(start.size(), 0.0), shift_y(start.size(), 0.0);
            if (box) {
                std::vector<double> xs, ys;
                for (const DefectTriple& d : start) {
                    xs.push_back(d.x);
                    ys.push_back(d.y);
                }
                shift_x = contiguous_shifts(xs, (*box)[0]);
                shift_y = contiguous_shifts(ys, (*box)[1]);
            }
            std::vector<std::vector<Position>> strands(start.size());
            for (std::size_t s = 0; s < start.size(); ++s) {
                std::size_t k = s;
                Position p{start[k].x + shift_x[k], start[k].y + shift_y[k], k};
                strands[s].push_back(p);
                for (std::size_t f = first; f < last; ++f) {
                    const DefectTriple& from = frames[f][k];
                    k = links[f - first][k];
                    const DefectTriple& to = frames[f + 1][k];
                    p = {p.x + step(from.x, to.x, box, 0), p.y + step(from.y, to.y, box, 1), k};
                    strands[s].push_back(p);
                }
            }
            const std::optional<Winding> wound = winds_round(strands, box);
            if (wound && on_wrap == WrapRule::refuse) {
                return "the window of frames " + std::to_string(first) + " to " + std::to_string(last) +
                       " winds round the periodic box: at frame " + std::to_string(first + wound->frame) +
                       " its defects span " + format_shortest(wound->span) + " along " +
                       (wound->axis == 0 ? "x" : "y") + ", the box length being " +
                       format_shortest((*box)[static_cast<std::size_t>(wound->axis)]);
            }
            if (!wound || on_wrap == WrapRule::keep) windows.push_back({first, last, window_word(strands)});
        }
        first = last + 1;
    }
    return windows;
}

}  // namespace kestrane
