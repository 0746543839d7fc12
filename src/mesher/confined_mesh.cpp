/*
 * Measures a triangle mesh and turns the boundary normals of a ConfinedMesh into anchoring data.
 * measure_quality makes one pass over the triangles for angles, edges, areas and obtuse counts.
 * boundary_normal_angles gives the angle theta of each negated boundary normal, and anchoring_q,
 * anchoring_director and imposed_charge each scale it by q_anchor into a director angle phi.
 * imposed_charge adds up the wrapped turns of 2 phi around the boundary, in order, to get the
 * charge the anchoring imposes.
 */
#include "mesher/confined_mesh.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/format.hpp"

namespace kestrane {

namespace {

// Degrees per radian.
constexpr double kDegrees = 57.29577951308232;

}  // namespace

MeshQuality measure_quality(const std::vector<std::array<double, 2>>& vertices,
                            const std::vector<std::array<std::size_t, 3>>& triangles, std::size_t n_boundary) {
    MeshQuality q;
    q.n_vertices = vertices.size();
    q.n_triangles = triangles.size();
    q.n_boundary = n_boundary;
    // With no triangles the extremes stay at plus and minus infinity and are reported as such.
    const double inf = std::numeric_limits<double>::infinity();
    double min_angle = inf, max_angle = -inf;
    double min_edge = inf, max_edge = -inf, min_area = inf;
    double worst = 0.0;
    std::size_t obtuse = 0;
    for (const auto& t : triangles) {
        const Vec2 p[3] = {{vertices[t[0]][0], vertices[t[0]][1]},
                           {vertices[t[1]][0], vertices[t[1]][1]},
                           {vertices[t[2]][0], vertices[t[2]][1]}};
        // side[k] is opposite corner k.
        const double side[3] = {distance(p[1], p[2]), distance(p[2], p[0]), distance(p[0], p[1])};
        for (double s : side) {
            min_edge = std::min(min_edge, s);
            max_edge = std::max(max_edge, s);
        }
        // Half the absolute cross product of two edges is the area, whatever the winding.
        min_area = std::min(min_area, std::fabs(cross(p[1] - p[0], p[2] - p[0])) / 2.0);
        bool is_obtuse = false;
        for (int k = 0; k < 3; ++k) {
            const double a = side[k];
            const double b = side[(k + 1) % 3];
            const double c = side[(k + 2) % 3];
            // A corner next to a zero-length side has no angle and is skipped.
            if (b == 0.0 || c == 0.0) continue;
            // Law of cosines, clamped so that rounding cannot push acos out of its domain.
            const double cosine = std::clamp((b * b + c * c - a * a) / (2.0 * b * c), -1.0, 1.0);
            const double theta = std::acos(cosine);
            min_angle = std::min(min_angle, theta);
            max_angle = std::max(max_angle, theta);
            if (theta > std::numbers::pi / 2) {
                is_obtuse = true;
                // cos / (2 sin) is half the cotangent, negative past 90 degrees; worst keeps the
                // most negative and stays 0 without obtuse angles. The sin floor avoids dividing
                // by zero at a flat angle.
                worst = std::min(worst, std::cos(theta) / (2.0 * std::max(std::sin(theta), 1e-300)));
            }
        }
        if (is_obtuse) ++obtuse;
    }
    q.min_angle_deg = min_angle * kDegrees;
    q.max_angle_deg = max_angle * kDegrees;
    q.obtuse = obtuse;
    q.worst_cot_weight = worst;
    q.min_edge = min_edge;
    q.max_edge = max_edge;
    q.min_area = min_area;
    return q;
}

std::vector<double> boundary_normal_angles(const ConfinedMesh& mesh) {
    std::vector<double> theta;
    theta.reserve(mesh.boundary_normals.size());
    // atan2 of the negated normal, in (-pi, pi].
    for (const auto& n : mesh.boundary_normals) theta.push_back(std::atan2(-n[1], -n[0]));
    return theta;
}

std::vector<std::array<double, 2>> anchoring_q(const ConfinedMesh& mesh, double q_anchor, double s0) {
    std::vector<std::array<double, 2>> out;
    for (double theta : boundary_normal_angles(mesh)) {
        const double c = std::cos(q_anchor * theta);
        const double s = std::sin(q_anchor * theta);
        // The xx and xy components of s0 (n n - I / 2) for n = (sin phi, -cos phi), the director
        // anchoring_director gives, with phi = q_anchor * theta.
        out.push_back({s0 * (s * s - 0.5), -s0 * c * s});
    }
    return out;
}

std::vector<std::array<double, 2>> anchoring_director(const ConfinedMesh& mesh, double q_anchor) {
    std::vector<std::array<double, 2>> out;
    for (double theta : boundary_normal_angles(mesh)) {
        out.push_back({std::sin(q_anchor * theta), -std::cos(q_anchor * theta)});
    }
    return out;
}

ImposedCharge imposed_charge(const ConfinedMesh& mesh, double q_anchor) {
    const std::vector<double> theta = boundary_normal_angles(mesh);
    const std::size_t n = theta.size();
    ImposedCharge out;
    if (n == 0) return out;
    const double two_pi = 2.0 * std::numbers::pi;
    double sum = 0.0;
    double worst = 0.0;
    for (std::size_t k = 1; k <= n; ++k) {
        // k % n closes the loop with the step from the last normal back to the first; a single
        // normal gives one zero step.
        const double delta = q_anchor * theta[k % n] - q_anchor * theta[k - 1];
        // std::round takes halves away from zero.
        const double step = 2.0 * delta - std::round(2.0 * delta / two_pi) * two_pi;
        // Once wrapped, the doubled angle steps by at most half a turn: 2 delta = 3 pi / 2 becomes
        // -pi / 2.
        sum += step;
        // Counts and worst step are on the doubled angle, so 90 degrees there is 45 degrees of
        // phi.
        if (std::fabs(step) > std::numbers::pi / 2) ++out.steps_over_90_deg;
        worst = std::max(worst, std::fabs(step));
    }
    // Around a closed loop the wrapped steps sum to a multiple of 2 pi, so the charge comes in
    // halves: a total of 4 pi, one full turn of phi, gives 1.
    out.charge = sum / (4.0 * std::numbers::pi);
    out.worst_step_deg = worst * kDegrees;
    return out;
}

std::string mesh_repr(const ConfinedMesh& mesh) {
    const MeshQuality& q = mesh.quality;
    // Only the counts and the minimum angle, to two decimals, go into the summary.
    return "ConfinedMesh(vertices=" + std::to_string(q.n_vertices) + ", triangles=" + std::to_string(q.n_triangles) +
           ", boundary=" + std::to_string(q.n_boundary) + ", min_angle=" + format_fixed(q.min_angle_deg, 2) + " deg)";
}

}  // namespace kestrane
