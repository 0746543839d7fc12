/*
 * Builds the three diagonal Hodge stars of a planar triangle mesh as plain vectors indexed by
 * vertex, edge and triangle, plus a helper that inverts any such diagonal. star0 gives each corner
 * a third of its triangle's area. star1 divides a dual length by the edge length: the distance
 * between the circumcentres of the two adjacent triangles, or from the midpoint to the single
 * circumcentre on a boundary edge. star2 is the inverse area, and near-zero quantities leave zero
 * entries instead of infinities.
 */
#include "dec/hodge.hpp"

#include <cmath>

#include "dec/simplex_geometry.hpp"

namespace kestrane {

namespace {

// The same Euclidean distance as edge_length, used here for dual segments whose ends are midpoints
// and circumcentres rather than mesh vertices.
double distance(const Point2& a, const Point2& b) { return edge_length(a, b); }

}  // namespace

std::vector<double> hodge_star0(const TriangleMesh& mesh) {
    std::vector<double> star0(mesh.n_vertices(), 0.0);
    for (const auto& t : mesh.triangles) {
        const double third =
            triangle_area(mesh.vertices[t[0]], mesh.vertices[t[1]], mesh.vertices[t[2]]) / 3.0;
        // A triangle of area 0.6 adds 0.2 to each corner. A triangle that repeats a vertex adds
        // two thirds of its area to that vertex.
        for (auto v : t) star0[v] += third;
    }
    return star0;
}

std::vector<double> hodge_star1(const TriangleMesh& mesh) {
    std::vector<Point2> centres;
    centres.reserve(mesh.n_triangles());
    for (const auto& t : mesh.triangles)
        centres.push_back(circumcentre(mesh.vertices[t[0]], mesh.vertices[t[1]], mesh.vertices[t[2]]));

    std::vector<double> star1(mesh.n_edges(), 0.0);
    for (std::size_t e = 0; e < mesh.n_edges(); ++e) {
        const Point2& a = mesh.vertices[mesh.edges[e][0]];
        const Point2& b = mesh.vertices[mesh.edges[e][1]];
        const double len = edge_length(a, b);
        // The entry stays 0 instead of dividing by a vanishing length.
        if (len < 1e-30) continue;
        const auto& tris = mesh.edge_triangles[e];
        double dual = 0.0;
        // Boundary example: for the triangle (0,0), (1,0), (0,1) the circumcentre is (0.5, 0.5).
        // The edge from (0,0) to (1,0) has midpoint (0.5, 0), so its dual is 0.5, its length is 1
        // and star1 is 0.5.
        if (tris.size() == 1) {
            const Point2 mid = {0.5 * (a[0] + b[0]), 0.5 * (a[1] + b[1])};
            dual = distance(mid, centres[tris[0]]);
        } else if (tris.size() == 2) {
            dual = distance(centres[tris[0]], centres[tris[1]]);
        }
        // Distances are unsigned, so an obtuse triangle's circumcentre outside it still adds
        // length. An edge with zero or more than two triangles keeps dual 0.
        star1[e] = dual / len;
    }
    return star1;
}

std::vector<double> hodge_star2(const TriangleMesh& mesh) {
    std::vector<double> star2(mesh.n_triangles(), 0.0);
    for (std::size_t t = 0; t < mesh.n_triangles(); ++t) {
        const auto& tri = mesh.triangles[t];
        const double area =
            triangle_area(mesh.vertices[tri[0]], mesh.vertices[tri[1]], mesh.vertices[tri[2]]);
        if (area > 1e-30) star2[t] = 1.0 / area;
    }
    return star2;
}

std::vector<double> inverse_star(const std::vector<double>& star) {
    std::vector<double> inv(star.size(), 0.0);
    for (std::size_t i = 0; i < star.size(); ++i)
        if (std::abs(star[i]) > 1e-30) inv[i] = 1.0 / star[i];
    return inv;
}

}  // namespace kestrane
