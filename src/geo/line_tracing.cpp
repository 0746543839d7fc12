// Tracing pierced edges into lines.
//
// Each pierced edge has two ends, at its vertices a and b. At every grid vertex the ends that
// meet there are paired, and a line runs through an edge, out at its other end, into the edge
// paired with that end, and so on: a closed line when it comes back to where it started, an
// open line between two ends left unpaired. Steps between consecutive edge midpoints are
// read off the edges' axes, so a line keeps going across the periodic boundary, and one
// that goes round the box is seen to return shifted by whole box lengths.
#include <algorithm>
#include <cstddef>
#include <limits>
#include <tuple>

#include "core/error.hpp"
#include "geo/disclination_line.hpp"

namespace kestrane {

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// End e (0 at a, 1 at b) of point p is half-edge 2p + e.
std::size_t point_of(std::size_t h) { return h / 2; }
std::size_t end_of(std::size_t h) { return h % 2; }
std::size_t other_end(std::size_t h) { return h ^ 1; }

// Direction in which the edge leaves the vertex at this end, as a signed axis: +axis from
// a, -axis from b.
int leaving_sign(std::size_t h) { return end_of(h) == 0 ? 1 : -1; }

// Two ends at one vertex continue each other straight when they leave it in opposite
// directions along the same axis.
int turn_cost(const std::vector<DisclinationPoint>& points, std::size_t h1, std::size_t h2) {
    const auto a1 = points[point_of(h1)].axis, a2 = points[point_of(h2)].axis;
    if (a1 != a2) return 0;
    return leaving_sign(h1) * leaving_sign(h2);  // -1 straight on, +1 back the same way
}

// partner[h]: the end paired with h at its vertex, or kNone.
std::vector<std::size_t> pair_ends(const std::vector<DisclinationPoint>& points) {
    // (vertex, direction the end leaves it in, half-edge). Ordering the ends of a vertex by
    // direction (-x, +x, -y, +y, -z, +z) rather than by point number makes the pairing a
    // matter of the local configuration alone, so that a shifted field traces into the same
    // lines.
    std::vector<std::tuple<std::uint64_t, int, std::size_t>> ends;
    ends.reserve(2 * points.size());
    for (std::size_t p = 0; p < points.size(); ++p) {
        const int axis = points[p].axis;
        ends.emplace_back(points[p].a, 2 * axis + 1, 2 * p);
        ends.emplace_back(points[p].b, 2 * axis, 2 * p + 1);
    }
    std::sort(ends.begin(), ends.end());

    std::vector<std::size_t> partner(2 * points.size(), kNone);
    std::vector<std::size_t> group;
    for (std::size_t first = 0; first < ends.size();) {
        std::size_t last = first;
        while (last < ends.size() && std::get<0>(ends[last]) == std::get<0>(ends[first])) ++last;
        group.clear();
        for (std::size_t k = first; k < last; ++k) group.push_back(std::get<2>(ends[k]));
        // Cheapest pair first, ties to the earliest ends. Costs are -1 for a straight
        // continuation and 0 for a turn, and straight pairs never share an end, so this
        // keeps every line that can go straight through the vertex going straight.
        std::vector<bool> used(group.size(), false);
        for (;;) {
            std::size_t best_i = kNone, best_j = kNone;
            int best_cost = std::numeric_limits<int>::max();
            for (std::size_t i = 0; i < group.size(); ++i) {
                if (used[i]) continue;
                for (std::size_t j = i + 1; j < group.size(); ++j) {
                    if (used[j]) continue;
                    const int cost = turn_cost(points, group[i], group[j]);
                    if (cost < best_cost) {
                        best_cost = cost;
                        best_i = i;
                        best_j = j;
                    }
                }
            }
            if (best_i == kNone) break;
            used[best_i] = used[best_j] = true;
            partner[group[best_i]] = group[best_j];
            partner[group[best_j]] = group[best_i];
        }
        first = last;
    }
    return partner;
}

using Steps = std::array<std::int64_t, 3>;  // a displacement in half grid spacings

// Midpoint to the vertex at end h of its edge: half a spacing along the axis, forward at b.
void add_half(Steps& s, const std::vector<DisclinationPoint>& points, std::size_t h, int sign) {
    s[points[point_of(h)].axis] += sign * (end_of(h) == 1 ? 1 : -1);
}

// One line starting by entering the edge of half-edge `start` at that end. Marks the
// points it takes as used.
DisclinationLine trace(const std::vector<DisclinationPoint>& points,
                       const std::vector<std::size_t>& partner, std::size_t start,
                       std::vector<bool>& used, const LineGrid& grid) {
    DisclinationLine line;
    const DisclinationPoint& first = points[point_of(start)];
    line.charge = first.charge;
    const std::array<std::uint64_t, 3> n{grid.nx, grid.ny, grid.nz};
    for (int a = 0; a < 3; ++a) line.box[a] = static_cast<double>(n[a]) * grid.dx;

    Steps offset{0, 0, 0};
    std::size_t entered = start;
    for (;;) {
        used[point_of(entered)] = true;
        Vec3 v = first.position;
        for (int a = 0; a < 3; ++a) v[a] += static_cast<double>(offset[a]) * 0.5 * grid.dx;
        line.vertices.push_back(v);
        // Entered at a, the line runs along +axis through this edge, the way the point's
        // rotation is taken; entered at b, against it.
        const Vec3& rotation = points[point_of(entered)].rotation;
        line.rotations.push_back(end_of(entered) == 0 ? rotation : scaled(rotation, -1.0));

        const std::size_t leaving = other_end(entered);
        const std::size_t next = partner[leaving];
        if (next == kNone) break;  // an open line's far end
        add_half(offset, points, leaving, 1);
        add_half(offset, points, next, -1);
        if (next == start) {
            // Back where the line started: the offset is the closing shift, whole box lengths.
            line.is_loop = true;
            for (int a = 0; a < 3; ++a) {
                const auto period = static_cast<std::int64_t>(2 * n[a]);
                line.winding[a] = period > 0 ? offset[a] / period : 0;
            }
            break;
        }
        if (used[point_of(next)]) internal_failure("build_lines: a line ran into a used edge");
        entered = next;
    }
    line_geometry(line);
    return line;
}

}  // namespace

std::vector<DisclinationLine> build_lines(const std::vector<DisclinationPoint>& points,
                                          const LineGrid& grid) {
    for (const DisclinationPoint& p : points) {
        if (p.axis > 2) internal_failure("build_lines: a point's axis is not 0, 1 or 2");
    }
    const std::vector<std::size_t> partner = pair_ends(points);
    std::vector<bool> used(points.size(), false);

    // Open lines first, each from the free end of its lowest-numbered point, so that no
    // line is entered half-way; whatever is left is closed.
    std::vector<std::pair<std::size_t, DisclinationLine>> lines;  // (first point, line)
    for (std::size_t h = 0; h < partner.size(); ++h) {
        if (partner[h] != kNone || used[point_of(h)]) continue;
        lines.emplace_back(point_of(h), trace(points, partner, h, used, grid));
    }
    for (std::size_t p = 0; p < points.size(); ++p) {
        if (used[p]) continue;
        lines.emplace_back(p, trace(points, partner, 2 * p, used, grid));
    }
    // The order of first points; an open line is listed by the point it starts from, which
    // is its lowest-numbered end point.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<DisclinationLine> out;
    out.reserve(lines.size());
    for (auto& entry : lines) out.push_back(std::move(entry.second));
    return out;
}

}  // namespace kestrane
