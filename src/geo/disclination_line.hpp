// Disclination lines of a 3D nematic: pierced grid edges joined into ordered lines with
// discrete Frenet-Serret geometry.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/field3d.hpp"

namespace kestrane {

enum class DisclinationCharge { half_plus, half_minus, anti };
std::string charge_text(DisclinationCharge charge);  // "half_plus", ...

using Vec3 = std::array<double, 3>;

// One pierced grid edge a -> b (linear vertex indices), at the edge's midpoint.
struct DisclinationPoint {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    Vec3 position{};
    DisclinationCharge charge = DisclinationCharge::half_plus;
};

struct DisclinationLine {
    std::vector<Vec3> vertices;
    std::vector<Vec3> tangents;    // unit, or zero where undefined
    std::vector<double> curvatures;
    std::vector<double> torsions;
    DisclinationCharge charge = DisclinationCharge::half_plus;
    bool is_loop = false;

    // Sum of the distances between consecutive vertices (no closing segment); 0 below two.
    double length() const;
    // Mean of the curvatures; 0 for a line without vertices.
    double mean_curvature() const;
};

// Joins pierced edges through the grid vertices they share: one line per connected set of
// edges, walked from an end vertex (or from the first vertex of a closed set). Components are
// taken in the order their first edge appears, so the result is reproducible.
std::vector<DisclinationLine> build_lines(const std::vector<DisclinationPoint>& points);

// Tangents, curvatures and torsions of the vertices, one-sided at both ends.
void frenet_geometry(DisclinationLine& line);

// Tests three small director loops per vertex (one per axis plane) and joins the edges whose
// loop turns the director frame by more than pi/2.
std::vector<DisclinationPoint> detect_disclination_points(const QField3D& q);
// The points of planes [first, first + count) of q alone, numbered and placed as in a whole
// grid of nx_whole planes in which they start at plane x0. Planes first - 1 and first + count
// must be their neighbours in that grid (across q's periodic seam only when q is the whole
// grid): the slab of a field split among processes, with a copy of the plane each side.
std::vector<DisclinationPoint> detect_disclination_points(const QField3D& q, std::size_t first,
                                                          std::size_t count, std::uint64_t x0,
                                                          std::uint64_t nx_whole);
std::vector<DisclinationLine> detect_disclination_lines(const QField3D& q);

}  // namespace kestrane
