/*
 * Finds events between two snapshots of disclination lines by reducing each line to a centroid and
 * matching centroids to the nearest one in the other snapshot, in both directions, below a
 * threshold. detect_events builds a centroid-and-box pair for every line with line_centroid and
 * pairs them with nearest, which measures through centroid_distance. Current lines left unmatched
 * become creations and previous lines left unmatched become annihilations. Several lines sharing
 * one match become a reconnection, either a split or a merge.
 */
#include "geo/disclination_events.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace kestrane {

std::string event_kind_text(DisclinationEventKind kind) {
    switch (kind) {
        case DisclinationEventKind::creation: return "creation";
        case DisclinationEventKind::annihilation: return "annihilation";
        case DisclinationEventKind::reconnection: return "reconnection";
    }
    // Reached only for a value outside the enumerators, which then reads as the first name.
    return "creation";
}

Vec3 line_centroid(const DisclinationLine& line) {
    Vec3 sum{0.0, 0.0, 0.0};
    if (line.vertices.empty()) return sum;
    for (const Vec3& v : line.vertices) {
        for (int a = 0; a < 3; ++a) sum[a] += v[a];
    }
    const double n = static_cast<double>(line.vertices.size());
    Vec3 c{sum[0] / n, sum[1] / n, sum[2] / n};
    for (int a = 0; a < 3; ++a) {
        const double period = line.box[a];
        // The negated test also skips NaN periods, and zero for an axis that is not periodic.
        if (!(period > 0.0)) continue;
        if (line.winding[a] != 0) {
            c[a] = 0.5 * period;
        } else {
            // Wraps into [0, period): with period 10 and mean -2, -2 - 10 * floor(-0.2) gives 8.
            c[a] -= period * std::floor(c[a] / period);
            if (c[a] >= period) c[a] = 0.0;  // a tiny negative mean rounds up to the period
        }
    }
    return c;
}

double centroid_distance(const Vec3& a, const Vec3& b, const Vec3& box_a, const Vec3& box_b) {
    double sum = 0.0;
    for (int k = 0; k < 3; ++k) {
        double d = std::fabs(a[k] - b[k]);
        const double period = box_a[k];
        // With period 10, a at 1 and b at 9, d becomes min(8, 2) = 2. If the two boxes differ
        // along an axis, the plain difference is used there.
        if (period > 0.0 && period == box_b[k]) d = std::min(d, period - d);
        sum += d * d;
    }
    return std::sqrt(sum);
}

namespace {

// Keeps the box with each centroid so that centroid_distance can compare both lines' boxes.
struct Placed {
    Vec3 centroid;
    Vec3 box;
};

// For each `from` line, the index of the nearest `to` line when strictly nearer than
// `threshold`. A NaN distance never becomes the best nor passes the threshold.
std::vector<std::optional<std::size_t>> nearest(const std::vector<Placed>& from,
                                                const std::vector<Placed>& to, double threshold) {
    std::vector<std::optional<std::size_t>> match(from.size());
    for (std::size_t a = 0; a < from.size(); ++a) {
        std::optional<std::size_t> best;
        double best_distance = std::numeric_limits<double>::infinity();
        for (std::size_t b = 0; b < to.size(); ++b) {
            const double d = centroid_distance(from[a].centroid, to[b].centroid, from[a].box, to[b].box);
            if (d < best_distance) {  // strictly nearer: ties stay with the lower index
                best = b;
                best_distance = d;
            }
        }
        // best stays empty when `to` is empty or every distance is NaN, and then the line gets no
        // match.
        if (best && best_distance < threshold) match[a] = best;
    }
    return match;
}

}  // namespace

std::vector<DisclinationEvent> detect_events(const std::vector<DisclinationLine>& previous,
                                             const std::vector<DisclinationLine>& current,
                                             std::uint64_t frame, double threshold) {
    std::vector<Placed> before, now;
    for (const auto& line : previous) before.push_back({line_centroid(line), line.box});
    for (const auto& line : current) now.push_back({line_centroid(line), line.box});
    // Both directions are needed: an unmatched forward entry is a creation and an unmatched
    // backward entry is an annihilation.
    const auto forward = nearest(now, before, threshold);   // current -> previous
    const auto backward = nearest(before, now, threshold);  // previous -> current

    std::vector<DisclinationEvent> events;
    for (std::size_t j = 0; j < now.size(); ++j) {
        if (!forward[j]) events.push_back({frame, DisclinationEventKind::creation, now[j].centroid, {j}});
    }
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (!backward[i]) events.push_back({frame, DisclinationEventKind::annihilation, before[i].centroid, {i}});
    }
    // A previous line matched by several current lines split; a current line matched by
    // several previous lines is where they merged.
    std::vector<std::vector<std::uint64_t>> splits(before.size()), merges(now.size());
    for (std::size_t j = 0; j < now.size(); ++j) {
        if (forward[j]) splits[*forward[j]].push_back(j);
    }
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (backward[i]) merges[*backward[i]].push_back(i);
    }
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (splits[i].size() >= 2) {
            events.push_back({frame, DisclinationEventKind::reconnection, before[i].centroid, splits[i]});
        }
    }
    for (std::size_t j = 0; j < now.size(); ++j) {
        if (merges[j].size() >= 2) {
            events.push_back({frame, DisclinationEventKind::reconnection, now[j].centroid, merges[j]});
        }
    }
    return events;
}

}  // namespace kestrane
