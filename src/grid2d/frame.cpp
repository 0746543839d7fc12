#include "grid2d/frame.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrane {

namespace {

// Columns (c, s, 0), (-s, c, 0), (0, 0, 1): a rotation about z by the director angle.
Frame rotation_frame(double c, double s) {
    return {c, -s, 0.0, s, c, 0.0, 0.0, 0.0, 1.0};
}

}  // namespace

DirectorAxis director_axis(double q1, double q2) {
    if (!std::isfinite(q1) || !std::isfinite(q2)) {
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        return {nan, nan};
    }

    // Diagonal within rounding (q2 == 0 included): the coordinate axes, the larger eigenvalue
    // first. For q1 < 0 that is y, and -x keeps the frame proper without turning z over.
    constexpr double eps = 0x1p-52;
    if (std::fabs(q2) <= eps * 2.0 * std::fabs(q1)) {
        return q1 < 0.0 ? DirectorAxis{0.0, 1.0} : DirectorAxis{1.0, 0.0};
    }

    // Scaled so that neither the norm nor the squares over- or underflow.
    const double m = std::max(std::fabs(q1), std::fabs(q2));
    const double a = q1 / m;
    const double b = q2 / m;
    const double r = std::sqrt(a * a + b * b);
    // Both (a + r, b) and (b, r - a) are eigenvectors of +r; take the one without cancellation.
    double vx, vy;
    if (a >= 0.0) {
        vx = a + r;
        vy = b;
    } else {
        vx = b;
        vy = r - a;
    }
    const double n = std::sqrt(vx * vx + vy * vy);
    return {vx / n, vy / n};
}

Frame eigenframe(double q1, double q2) {
    if (!std::isfinite(q1) || !std::isfinite(q2)) {
        Frame nan_frame;
        nan_frame.fill(std::numeric_limits<double>::quiet_NaN());
        return nan_frame;
    }
    const DirectorAxis axis = director_axis(q1, q2);
    return rotation_frame(axis.c, axis.s);
}

}  // namespace kestrane
