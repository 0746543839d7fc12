#include "geo/disclination_events.hpp"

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
    return "creation";
}

Vec3 line_centroid(const DisclinationLine& line) {
    Vec3 sum{0.0, 0.0, 0.0};
    if (line.vertices.empty()) return sum;
    for (const Vec3& v : line.vertices) {
        for (int a = 0; a < 3; ++a) sum[a] += v[a];
    }
    const double n = static_cast<double>(line.vertices.size());
    return {sum[0] / n, sum[1] / n, sum[2] / n};
}

namespace {

double distance(const Vec3& a, const Vec3& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

// For each `from` centroid, the index of the nearest `to` centroid when strictly nearer than
// `threshold`. A NaN distance never becomes the best nor passes the threshold.
std::vector<std::optional<std::size_t>> nearest(const std::vector<Vec3>& from,
                                                const std::vector<Vec3>& to, double threshold) {
    std::vector<std::optional<std::size_t>> match(from.size());
    for (std::size_t a = 0; a < from.size(); ++a) {
        std::optional<std::size_t> best;
        double best_distance = std::numeric_limits<double>::infinity();
        for (std::size_t b = 0; b < to.size(); ++b) {
            const double d = distance(from[a], to[b]);
            if (d < best_distance) {  // strictly nearer: ties stay with the lower index
                best = b;
                best_distance = d;
            }
        }
        if (best && best_distance < threshold) match[a] = best;
    }
    return match;
}

}  // namespace

std::vector<DisclinationEvent> detect_events(const std::vector<DisclinationLine>& previous,
                                             const std::vector<DisclinationLine>& current,
                                             std::uint64_t frame, double threshold) {
    std::vector<Vec3> before, now;
    for (const auto& line : previous) before.push_back(line_centroid(line));
    for (const auto& line : current) now.push_back(line_centroid(line));
    const auto forward = nearest(now, before, threshold);   // current -> previous
    const auto backward = nearest(before, now, threshold);  // previous -> current

    std::vector<DisclinationEvent> events;
    for (std::size_t j = 0; j < now.size(); ++j) {
        if (!forward[j]) events.push_back({frame, DisclinationEventKind::creation, now[j], {j}});
    }
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (!backward[i]) events.push_back({frame, DisclinationEventKind::annihilation, before[i], {i}});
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
            events.push_back({frame, DisclinationEventKind::reconnection, before[i], splits[i]});
        }
    }
    for (std::size_t j = 0; j < now.size(); ++j) {
        if (merges[j].size() >= 2) {
            events.push_back({frame, DisclinationEventKind::reconnection, now[j], merges[j]});
        }
    }
    return events;
}

}  // namespace kestrane
