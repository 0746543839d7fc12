// Creation, annihilation and reconnection of disclination lines between two snapshots,
// found by matching line centroids.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "geo/disclination_line.hpp"

namespace kestrane {

enum class DisclinationEventKind { creation, annihilation, reconnection };
std::string event_kind_text(DisclinationEventKind kind);  // "creation", ...

struct DisclinationEvent {
    std::uint64_t frame = 0;
    DisclinationEventKind kind = DisclinationEventKind::creation;
    Vec3 position{};
    // Creation: the current line; annihilation: the previous line; a split: the current lines
    // matched to one previous line; a merge: the previous lines matched to one current line.
    std::vector<std::uint64_t> lines;
};

// Mean of the vertices; the origin for a line without vertices. On a periodic box it is
// brought into the box, and along an axis that a closed line winds round (where it spans
// the whole period and its mean depends only on where it was cut open) it is the middle of
// the box.
Vec3 line_centroid(const DisclinationLine& line);

// Distance between two centroids, through the periodic boundary along axes where both lines
// know the same box length.
double centroid_distance(const Vec3& a, const Vec3& b, const Vec3& box_a, const Vec3& box_b);

// Lines are matched to the nearest line of the other snapshot (ties to the lower index) when
// strictly nearer than `threshold`. Events come as creations, annihilations, splits, merges,
// each group in increasing line order.
std::vector<DisclinationEvent> detect_events(const std::vector<DisclinationLine>& previous,
                                             const std::vector<DisclinationLine>& current,
                                             std::uint64_t frame, double threshold);

}  // namespace kestrane
