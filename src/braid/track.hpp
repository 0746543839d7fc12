// Worldline tracking: follows each defect of the first frame through the later frames.
#pragma once

#include <cstddef>
#include <vector>

#include "core/defect_triple.hpp"

namespace kestrane {

struct Point2 {
    double x = 0.0;
    double y = 0.0;
    std::size_t defect = 0;  // which defect of its frame this is, for messages

    bool operator==(const Point2& other) const { return x == other.x && y == other.y; }
};

// One position per frame, starting with the defect's position in frame 0.
using Worldline = std::vector<Point2>;

// One worldline per defect of frame 0, in frame order. In each later frame, worldlines in
// index order greedily take the nearest defect not yet taken (squared Euclidean distance,
// the first listed winning a tie); surplus defects are dropped. No periodic wrap, no
// distance limit, charges ignored. No frames, or a later frame with fewer defects than
// there are worldlines, is an internal failure.
std::vector<Worldline> track_worldlines(const std::vector<std::vector<DefectTriple>>& frames);

}  // namespace kestrane
