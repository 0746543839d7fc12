// Disclination lines of a 3D nematic: pierced grid edges traced into ordered lines with
// discrete Frenet-Serret geometry, the same geometry of a smoothed curve, and the line's
// profile (how the director turns round it) vertex by vertex.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/field3d.hpp"
#include "geo/vec3.hpp"

namespace kestrane {

enum class DisclinationCharge { half_plus, half_minus, anti };
std::string charge_text(DisclinationCharge charge);  // "half_plus", ...

// The local profile of a line: the director turns by half a turn round it about the axis
// Omega. Omega along the tangent is a +1/2 wedge, against it a -1/2 wedge, across it a
// twist. Each class takes the angles nearest its own (0, pi, pi/2); a vertex whose Omega is
// unknown has a NaN angle and no class.
enum class LineProfile { wedge_plus, wedge_minus, twist, unknown };
std::string profile_text(LineProfile profile);  // "wedge_plus", "wedge_minus", "twist", "unknown"
LineProfile profile_of(double angle);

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
    // Omega of the loop round the edge taken right-handed about +axis: the director turns
    // by about half a turn about it, in the positive sense. Zero where unknown.
    Vec3 rotation{};
};

struct DisclinationLine {
    // Unwrapped across the periodic boundary: consecutive vertices are neighbours in space,
    // never a box length apart.
    std::vector<Vec3> vertices;
    std::vector<Vec3> tangents;  // unit, or zero where undefined
    std::vector<double> curvatures;
    std::vector<double> torsions;
    // The same geometry of the line smoothed over the grid's zig-zag (see smooth_geometry).
    std::vector<Vec3> smooth_tangents;
    std::vector<double> smooth_curvatures;
    std::vector<double> smooth_torsions;
    // Omega per vertex, for the loop round the line taken right-handed about the direction
    // the line runs in (unit, zero where unknown), and the angle in [0, pi] between it and
    // the smoothed tangent (NaN where unknown). Reversing the line reverses both vectors, so
    // the angle belongs to the line, not to the way it is listed.
    std::vector<Vec3> rotations;
    std::vector<double> profile_angles;
    // The detector's label, the same for every line: in 3D a +1/2 and a -1/2 profile are
    // one topological class, and the profile angles say which a line shows where.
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
    // Mean of the smoothed curvatures; 0 for a line without vertices.
    double mean_smooth_curvature() const;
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

// The Frenet-Serret geometry of the line's vertices, smoothed over the grid's zig-zag. The
// polyline is first averaged over a window of one mean vertex spacing either side; at every
// vertex the tangent is the chord between the points an arc length h before and after it,
// the curvature that of the circle through those two points and the vertex, the torsion the
// turn of the binormal about the tangent across the same span. h is the local radius of
// curvature (found by iterating down from the widest span; between two spacings and a quarter
// of a closed line or half an open one), so a circle or a straight line of any size reads
// exactly, whatever its grid steps, and a curve whose curvature varies reads its average over
// about one radian of turning either side. Fills smooth_tangents, smooth_curvatures and
// smooth_torsions.
void smooth_geometry(DisclinationLine& line);

// All of a line's geometry from its vertices (and rotations): frenet_geometry, then
// smooth_geometry, then profile_geometry.
void line_geometry(DisclinationLine& line);

// profile_angles from rotations and smooth_tangents (rotations left as they are; a line
// without them gets zero vectors and NaN angles).
void profile_geometry(DisclinationLine& line);

// Omega of a loop of directors (head and tail alike), visited in order and closing back to
// the first: the sum of the smallest rotations between consecutive directors, each aligned
// to the one before, as a unit vector; zero when the sum vanishes.
Vec3 loop_rotation(const Vec3* directors, std::size_t count);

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
