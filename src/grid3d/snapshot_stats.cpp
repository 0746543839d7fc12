/*
 * Computes the two record measurements that need loops: the mean biaxiality over all vertices, and
 * the total length and per-vertex curvature of the disclination lines.
 */
#include "grid3d/snapshot_stats.hpp"

namespace kestrane::grid3d {

double mean_biaxiality(const QField3D& q) {
    double sum = -0.0;
    for (double p : q.biaxiality()) sum += p;
    return sum / static_cast<double>(q.len());
}

LineTotals line_totals(const std::vector<DisclinationLine>& lines) {
    double length = 0.0, curvature = 0.0;
    for (const auto& line : lines) {
        length += static_cast<double>(line.vertices.size());
        for (double c : line.curvatures) curvature += c;
    }
    return {length, length > 0.0 ? curvature / length : 0.0};
}

}  // namespace kestrane::grid3d
