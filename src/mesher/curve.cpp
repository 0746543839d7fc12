/*
 * Derives every curve kind's shared quantities from its own position, derivatives, period,
 * features and interior side. The tangent and inward normal build on the first derivative, the
 * curvature radius on both derivatives. parameter_for_chord bisects from the first feature, and
 * sample spaces points evenly in the parameter.
 */
#include "mesher/curve.hpp"

#include <cmath>
#include <limits>
#include <numbers>

namespace kestrane {

double Curve::speed(double u) const { return norm(derivative(u)); }

Vec2 Curve::tangent(double u) const {
    const Vec2 d = derivative(u);
    const double length = norm(d);
    if (length > 1e-12) return (1.0 / length) * d;
    // At a true cusp r' vanishes; a step of a millionth of a radian's worth of parameter
    // lands on the branch leaving the cusp.
    const Vec2 ahead = derivative(u + 1e-6 * period() / (2.0 * std::numbers::pi));
    const double ahead_length = norm(ahead);
    if (ahead_length > 1e-300) return (1.0 / ahead_length) * ahead;
    return {1.0, 0.0};
}

Vec2 Curve::inward_normal(double u) const {
    const Vec2 t = tangent(u);
    return interior_on_left(u, t) ? left_normal(t) : right_normal(t);
}

double Curve::curvature_radius(double u) const {
    const Vec2 d1 = derivative(u);
    const Vec2 d2 = second_derivative(u);
    const double denominator = std::fabs(d1.x * d2.y - d1.y * d2.x);
    if (denominator <= 1e-300) return std::numeric_limits<double>::infinity();
    const double s = norm(d1);
    // Radius is |r'|^3 / |r' x r''|: for a circle of radius R, |r'| = R and the cross product is
    // R^2, giving R.
    return s * s * s / denominator;
}

double Curve::parameter_for_chord(double length) const {
    const std::vector<double> f = features();
    if (length <= 0.0 || f.empty()) return 0.0;
    const double u0 = f[0];
    const double spacing = f.size() > 1 ? f[1] - f[0] : period();
    const Vec2 start = point(u0);
    auto chord = [&](double s) { return distance(point(u0 + s), start); };
    const double s = 0.45 * spacing;
    // Capped at 0.45 of the spacing to the next feature: when even that chord is short enough,
    // that cap is returned.
    if (chord(s) <= length) return s;
    double lo = 0.0;
    double hi = s;
    double mid = 0.5 * (lo + hi);
    // 90 halvings shrink the bracket far below double precision.
    for (int k = 0; k < 90; ++k) {
        mid = 0.5 * (lo + hi);
        if (chord(mid) < length) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return mid;
}

std::vector<Vec2> Curve::sample(std::size_t n) const {
    std::vector<Vec2> out;
    out.reserve(n);  // an impossible n throws length_error before any work
    const double t = period();
    for (std::size_t i = 0; i < n; ++i) {
        // With n = 4 the parameters are 0, T/4, T/2 and 3T/4, never T, so no point repeats.
        out.push_back(point(static_cast<double>(i) * t / static_cast<double>(n)));
    }
    return out;
}

}  // namespace kestrane
