/*
 * Builds the vertex-based connection of a closed triangulated surface in two passes. The first
 * pass, over triangles, gathers corner angles, angle sums, angle defects and angle-weighted
 * normals. The second, over vertices, chains each vertex's triangles into its neighbour ring and
 * gives every incident edge a direction that grows by the rescaled corner angles. The first ring
 * neighbour fixes the tangent frame, and edge transport and per-triangle curvature are then read
 * from those directions. The mesh's vertex_triangles, vertex_edges and edges lists must agree with
 * its triangles, or the walk fails.
 */
#include "surface/surface_connection.hpp"

#include <cmath>
#include <numbers>

#include "core/error.hpp"

namespace kestrane {

namespace {

// Returns the zero vector for a zero-length input instead of dividing by zero, so a degenerate
// triangle adds nothing to a vertex normal.
Point3 unit(const Point3& a) {
    const double r = std::sqrt(dot(a, a));
    return r > 0.0 ? Point3{a[0] / r, a[1] / r, a[2] / r} : Point3{0.0, 0.0, 0.0};
}

// Corner index of v in tri; any v not found in the first two slots is taken as slot 2, so v must
// belong to tri.
std::size_t corner_of(const std::array<std::size_t, 3>& tri, std::size_t v) {
    return tri[0] == v ? 0 : tri[1] == v ? 1 : 2;
}

}  // namespace

SurfaceConnection build_connection(const SurfaceComplex& mesh) {
    const std::size_t nv = mesh.n_vertices();
    const std::size_t nt = mesh.n_triangles();
    const double two_pi = 2.0 * std::numbers::pi;
    SurfaceConnection c;
    c.normal.assign(nv, {0.0, 0.0, 0.0});
    c.angle_sum.assign(nv, 0.0);
    std::vector<std::array<double, 3>> angles(nt);
    for (std::size_t t = 0; t < nt; ++t) {
        const auto& tri = mesh.triangles[t];
        const Point3& p0 = mesh.vertices[tri[0]];
        const Point3& p1 = mesh.vertices[tri[1]];
        const Point3& p2 = mesh.vertices[tri[2]];
        angles[t] = corner_angles(p0, p1, p2);
        const Point3 n = unit(cross(minus(p1, p0), minus(p2, p0)));
        for (int k = 0; k < 3; ++k) {
            c.angle_sum[tri[k]] += angles[t][k];
            // Weighting each face normal by its corner angle at the vertex lets triangles with a
            // wider corner pull the normal further.
            for (int d = 0; d < 3; ++d) c.normal[tri[k]][d] += angles[t][k] * n[d];
        }
    }
    c.angle_defect.resize(nv);
    for (std::size_t v = 0; v < nv; ++v) {
        c.normal[v] = unit(c.normal[v]);
        c.angle_defect[v] = two_pi - c.angle_sum[v];
    }

    // Each vertex's ring, walked counter-clockwise: triangle (v, b, x) leads from b to x.
    // The direction of each neighbour accumulates the rescaled corner angles from the first.
    c.ring.assign(nv, {});
    c.edge_direction.assign(mesh.n_edges(), {0.0, 0.0});
    c.e1.resize(nv);
    c.e2.resize(nv);
    for (std::size_t v = 0; v < nv; ++v) {
        const auto& tris = mesh.vertex_triangles[v];
        if (tris.empty()) internal_failure("vertex without triangles in a surface connection");
        std::vector<std::array<std::size_t, 2>> step;  // (b, triangle) for each triangle's first neighbour
        step.reserve(tris.size());
        // For each triangle, this is the neighbour that follows v in the triangle's
        // counter-clockwise order; the walk below moves from that neighbour to the one after it.
        for (std::size_t t : tris) step.push_back({mesh.triangles[t][(corner_of(mesh.triangles[t], v) + 1) % 3], t});
        // Rescales the corner angles so that one turn round v is exactly 2 pi: a cone vertex with
        // angle sum pi gets scale 2, so its angles count double.
        const double scale = two_pi / c.angle_sum[v];
        std::size_t b = step[0][0];
        double theta = 0.0;
        for (std::size_t k = 0; k < tris.size(); ++k) {
            std::size_t t = nt;
            // Linear search for the triangle whose first neighbour is b; if several match, the
            // last wins, and none means the fan does not close.
            for (const auto& s : step) {
                if (s[0] == b) t = s[1];
            }
            if (t == nt) internal_failure("open vertex ring in a surface connection");
            c.ring[v].push_back(b);
            const auto& tri = mesh.triangles[t];
            const std::size_t corner = corner_of(tri, v);
            for (std::size_t e : mesh.vertex_edges[v]) {
                const auto& ed = mesh.edges[e];
                // Slot 0 stores the direction when v is the edge's lo end, slot 1 when it is hi.
                if ((ed[0] == v && ed[1] == b) || (ed[1] == v && ed[0] == b)) c.edge_direction[e][ed[0] == v ? 0 : 1] = theta;
            }
            theta += scale * angles[t][corner];
            // The third corner of this triangle is the next ring neighbour, which leads into the
            // next triangle of the fan.
            b = tri[(corner + 2) % 3];
        }
        // e1 is the direction to the first ring neighbour, whose theta is 0, projected into the
        // tangent plane, so theta 0 lies along e1 and theta pi/2 along e2.
        const Point3 towards = minus(mesh.vertices[c.ring[v][0]], mesh.vertices[v]);
        const Point3& n = c.normal[v];
        const double along = dot(towards, n);
        c.e1[v] = unit({towards[0] - along * n[0], towards[1] - along * n[1], towards[2] - along * n[2]});
        c.e2[v] = cross(n, c.e1[v]);
    }

    c.transport.resize(mesh.n_edges());
    for (std::size_t e = 0; e < mesh.n_edges(); ++e) {
        // Takes the edge's direction at hi, adds pi to reverse it and subtracts its direction at
        // lo: theta_lo = 0 and theta_hi = pi give 2 pi, which is no net turn.
        c.transport[e] = c.edge_direction[e][1] + std::numbers::pi - c.edge_direction[e][0];
    }
    c.triangle_curvature.resize(nt);
    for (std::size_t t = 0; t < nt; ++t) {
        double k = -std::numbers::pi;
        // Sums the scaled corner angles and subtracts pi; with all three angle sums equal to 2 pi
        // the scale is 1 and the angles add to pi, giving 0.
        for (int j = 0; j < 3; ++j) k += angles[t][j] * (two_pi / c.angle_sum[mesh.triangles[t][j]]);
        c.triangle_curvature[t] = k;
    }
    return c;
}

}  // namespace kestrane
