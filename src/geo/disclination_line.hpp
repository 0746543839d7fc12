// Disclination lines of a 3D nematic: pierced grid edges traced into ordered lines with
// discrete Frenet-Serret geometry.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/field3d.hpp"
#include "geo/vec3.hpp"

namespace kestrane {

enum class DisclinationCharge { half_plus, half_minus, anti };
std::string charge_text(DisclinationCharge charge);  // "half_plus", ...

// The periodic grid that pierced edges live on.
struct LineGrid {
    std::uint64_t nx = 0;
    std::uint64_t ny = 0;
    std::uint64_t nz = 0;
    double dx = 1.0;
};

// One pierced grid edge a -> b (linear vertex indices; b is a's neighbour one step along
// `axis`, periodic), at the edge's midpoint.
struct DisclinationPoint {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    Vec3 position{};
    DisclinationCharge charge = DisclinationCharge::half_plus;
    std::uint8_t axis = 0;  // 0, 1, 2 for x, y, z
};

struct DisclinationLine {
    // Unwrapped across the periodic boundary: consecutive vertices are neighbours in space,
    // never a box length apart.
    std::vector<Vec3> vertices;
    std::vector<Vec3> tangents;  // unit, or zero where undefined
    std::vector<double> curvatures;
    std::vector<double> torsions;
    DisclinationCharge charge = DisclinationCharge::half_plus;
    bool is_loop = false;
    // A closed line comes back to its first vertex shifted by winding[a] * box[a] along each
    // axis a: all zero for a loop inside the box, not for a line through the periodic box.
    std::array<std::int64_t, 3> winding{};
    Vec3 box{};  // periodic lengths of the grid; zero along an axis that is not periodic

    // Where the line continues after its last vertex: the first vertex, shifted by the
    // winding.
    Vec3 closing_shift() const;
    // Sum of the distances between consecutive vertices, with the closing segment of a
    // closed line; 0 below two vertices on an open line.
    double length() const;
    // Mean of the curvatures; 0 for a line without vertices.
    double mean_curvature() const;
};

// Traces pierced edges into lines through the grid vertices they share. At a vertex where
// more than two pierced edges meet, edges that continue straight through are paired first;
// a vertex with an odd count ends one line there. No edge is dropped and every edge is in
// exactly one line. Closed lines start at their lowest-numbered point and run along its
// axis; open lines start at the free end of the lowest-numbered point that has one. Lines
// come in the order of their first point. Vertices are the edge midpoints, unwrapped.
std::vector<DisclinationLine> build_lines(const std::vector<DisclinationPoint>& points,
                                          const LineGrid& grid);

// Tangents, curvatures and torsions of the vertices: one-sided at the ends of an open line,
// round the closing segment on a closed one.
void frenet_geometry(DisclinationLine& line);

// A grid edge is pierced when the director comes back reversed round the loop of the four
// grid cells that share it (the cells' directors are those of the corner-averaged tensor).
// Points come in vertex order and, at one vertex, along x, y, z.
std::vector<DisclinationPoint> detect_disclination_points(const QField3D& q);
// The points of the vertex planes x0 .. x0 + slab.nx - 3 of a periodic grid of nx planes, from
// `slab`: those planes with the grid's plane before them and the one after them (the slab of
// a distributed run with its halo). The same points, in the same order, that
// detect_disclination_points gives for those planes of the whole field.
std::vector<DisclinationPoint> detect_disclination_points_in_slab(const QField3D& slab, std::uint64_t x0,
                                                                  std::uint64_t nx);
std::vector<DisclinationLine> detect_disclination_lines(const QField3D& q);

}  // namespace kestrane
