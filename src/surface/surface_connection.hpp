// The discrete Levi-Civita connection of a closed surface, on its vertices. Each vertex has a
// tangent frame (e1, e2, normal); directions round it are measured by the corner angles of its
// triangles, rescaled so that a full turn is 2 pi whatever the angle sum (so the vertex is
// flat to the field, and its angle defect shows up as holonomy on the triangles round it).
// Carrying a tangent direction from vertex i to neighbour j adds the edge's transport angle
//     rho_ij = theta_ji + pi - theta_ij,
// theta_ij being the direction of edge i->j in i's frame. Round a triangle the transport
// angles add up to its curvature share sum_corners alpha_c (2 pi / angle sum_c) - pi, which
// over the surface totals 2 pi times the Euler characteristic.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "dec/surface_complex.hpp"

namespace kestrane {

struct SurfaceConnection {
    std::vector<Point3> normal;  // angle-weighted unit normal per vertex
    std::vector<Point3> e1;      // unit tangent toward the vertex's first ring neighbour
    std::vector<Point3> e2;      // normal x e1
    std::vector<double> angle_sum;     // of the corner angles at each vertex
    std::vector<double> angle_defect;  // 2 pi - angle_sum
    // Per edge (lo, hi): the direction of lo->hi in lo's frame and of hi->lo in hi's frame.
    std::vector<std::array<double, 2>> edge_direction;
    std::vector<double> transport;  // rho from lo to hi, per edge
    std::vector<double> triangle_curvature;  // per triangle, as above
    // The neighbours of each vertex in counter-clockwise order (about its normal).
    std::vector<std::vector<std::size_t>> ring;
};

SurfaceConnection build_connection(const SurfaceComplex& mesh);

// The transport angle from a to b along edge e (lo, hi) = (a, b) or (b, a).
inline double transport_from(const SurfaceConnection& c, const SurfaceComplex& mesh, std::size_t e,
                             std::size_t a) {
    return mesh.edges[e][0] == a ? c.transport[e] : -c.transport[e];
}

// The direction of edge a->b in a's frame (e = the edge joining them).
inline double direction_from(const SurfaceConnection& c, const SurfaceComplex& mesh, std::size_t e,
                             std::size_t a) {
    return mesh.edges[e][0] == a ? c.edge_direction[e][0] : c.edge_direction[e][1];
}

}  // namespace kestrane
