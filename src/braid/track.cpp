/*
 * Follows each defect of the first frame through the later frames to build one worldline per
 * defect. Frame 0 seeds the worldlines, and each later frame extends every worldline by one point
 * in a single greedy pass. The pass keeps a shared per-frame `taken` mask, so a defect can join at
 * most one worldline, and earlier worldlines get first pick.
 */
#include "braid/track.hpp"

#include <string>

#include "core/error.hpp"

namespace kestrane {

std::vector<Worldline> track_worldlines(const std::vector<std::vector<DefectTriple>>& frames) {
    if (frames.empty()) internal_failure("track requires at least one frame");

    std::vector<Worldline> lines;
    lines.reserve(frames[0].size());
    for (std::size_t k = 0; k < frames[0].size(); ++k) {
        // The defect index k is stored so that messages can name the defect in its frame.
        lines.push_back({Point2{frames[0][k].x, frames[0][k].y, k}});
    }

    std::vector<std::uint8_t> taken;
    for (std::size_t t = 1; t < frames.size(); ++t) {
        const std::vector<DefectTriple>& frame = frames[t];
        if (frame.size() < lines.size()) {
            internal_failure("frame has " + std::to_string(frame.size()) +
                             " defects, fewer than the " + std::to_string(lines.size()) +
                             " tracked worldlines");
        }
        // The mask is reset for each frame, so a defect taken in one frame is free again in the
        // next.
        taken.assign(frame.size(), 0);
        for (Worldline& line : lines) {
            const Point2 last = line.back();
            std::size_t best = frame.size();
            double best_d2 = 0.0;
            for (std::size_t k = 0; k < frame.size(); ++k) {
                if (taken[k]) continue;
                const double dx = frame[k].x - last.x;
                const double dy = frame[k].y - last.y;
                const double d2 = dx * dx + dy * dy;
                // The first candidate is always accepted, and the strict < keeps the lower index
                // on a tie: a worldline at (0,0) facing defects at (1,0) and (-1,0), both at d2 =
                // 1, takes defect 0.
                if (best == frame.size() || d2 < best_d2) {
                    best = k;
                    best_d2 = d2;
                }
            }
            // The count check above leaves a free defect for every worldline.
            if (best == frame.size()) internal_failure("track: no free defect for a worldline");
            taken[best] = 1;
            line.push_back({frame[best].x, frame[best].y, best});
        }
    }
    return lines;
}

}  // namespace kestrane
