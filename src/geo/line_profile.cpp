// The profile of a line: about which axis the director turns as one goes round it.
//
// Round a disclination the director turns by half a turn about an axis Omega. The sign of the
// turn is not lost with the director's: flipping a director flips both it and its rotation's
// image, so n x n' and the angle between them stay the same. Taken round a loop that runs
// right-handed about the line's direction, Omega along the tangent is the +1/2 wedge of a
// planar field (the director turns with the loop), against it the -1/2 wedge (the director
// turns the other way), and across it a twist.
#include <cmath>
#include <numbers>

#include "geo/disclination_line.hpp"

namespace kestrane {

std::string profile_text(LineProfile profile) {
    switch (profile) {
        case LineProfile::wedge_plus: return "wedge_plus";
        case LineProfile::wedge_minus: return "wedge_minus";
        case LineProfile::twist: return "twist";
        case LineProfile::unknown: return "unknown";
    }
    return "unknown";
}

LineProfile profile_of(double angle) {
    if (std::isnan(angle)) return LineProfile::unknown;
    if (angle < 0.25 * std::numbers::pi) return LineProfile::wedge_plus;
    if (angle > 0.75 * std::numbers::pi) return LineProfile::wedge_minus;
    return LineProfile::twist;
}

Vec3 loop_rotation(const Vec3* directors, std::size_t count) {
    Vec3 sum{0.0, 0.0, 0.0};
    if (count < 2) return sum;
    Vec3 current = directors[0];
    for (std::size_t k = 1; k <= count; ++k) {
        Vec3 next = directors[k == count ? 0 : k];
        if (dot(current, next) < 0.0) next = scaled(next, -1.0);
        const Vec3 axis = cross(current, next);
        const double sine = norm(axis);
        if (sine > 0.0) sum = add(sum, scaled(axis, std::atan2(sine, dot(current, next)) / sine));
        current = next;
    }
    const double n = norm(sum);
    return n > 0.0 && std::isfinite(n) ? scaled(sum, 1.0 / n) : Vec3{0.0, 0.0, 0.0};
}

void profile_geometry(DisclinationLine& line) {
    const std::size_t m = line.vertices.size();
    if (line.rotations.size() != m) line.rotations.assign(m, Vec3{0.0, 0.0, 0.0});
    line.profile_angles.assign(m, std::nan(""));
    for (std::size_t i = 0; i < m && i < line.smooth_tangents.size(); ++i) {
        const Vec3& t = line.smooth_tangents[i];
        const Vec3& omega = line.rotations[i];
        if (norm(omega) == 0.0 || norm(t) == 0.0) continue;
        line.profile_angles[i] = std::atan2(norm(cross(t, omega)), dot(t, omega));
    }
}

}  // namespace kestrane
