/*
 * Evaluates the regularised epitrochoid and its first two derivatives in closed form from the
 * scale a_ and cusp count k_, both fixed in the constructor. Feature parameters and cusp count
 * both come from rounding k_, and the interior side is judged from where the curve lies relative
 * to the origin.
 */
#include "mesher/epitrochoid.hpp"

#include <cmath>
#include <numbers>

namespace kestrane {

Epitrochoid::Epitrochoid(double q, double d, double r)
    : q_(q), d_(d), r_(r), k_(2.0 * (q - 1.0)), a_(r / (2.0 * (q - 1.0) + 2.0)) {}

Vec2 Epitrochoid::point(double u) const {
    const double m = k_ + 1.0;
    return {a_ * (m * std::cos(u) + d_ * std::cos(m * u)), a_ * (m * std::sin(u) + d_ * std::sin(m * u))};
}

Vec2 Epitrochoid::derivative(double u) const {
    const double m = k_ + 1.0;
    return {a_ * (-m * std::sin(u) - d_ * m * std::sin(m * u)),
            a_ * (m * std::cos(u) + d_ * m * std::cos(m * u))};
}

Vec2 Epitrochoid::second_derivative(double u) const {
    const double m = k_ + 1.0;
    return {a_ * (-m * std::cos(u) - d_ * m * m * std::cos(m * u)),
            a_ * (-m * std::sin(u) - d_ * m * m * std::sin(m * u))};
}

double Epitrochoid::period() const { return 2.0 * std::numbers::pi; }

std::vector<double> Epitrochoid::features() const {
    std::vector<double> out;
    const double count = std::round(k_);
    // Each (2i+1)π/k is where (k+1)u and u differ by an odd multiple of π, so with d = 1 both
    // derivative terms cancel there: for q = 3, k = 4 gives π/4, 3π/4, 5π/4 and 7π/4.
    for (double i = 0.0; i < count; i += 1.0) out.push_back((2.0 * i + 1.0) * std::numbers::pi / k_);
    return out;
}

std::optional<std::size_t> Epitrochoid::cusp_count() const {
    const double count = std::round(k_);
    // A count that rounds to zero (q near 1) is the circle, which has no cusps; features is then
    // empty too.
    if (count == 0.0) return std::nullopt;
    return static_cast<std::size_t>(count);
}

bool Epitrochoid::interior_on_left(double u, Vec2 t) const {
    const Vec2 p = point(u);
    // The curve winds counter-clockwise about the origin, which it encloses; where the
    // left normal would point away from the origin, the right one is inward.
    return !(p.x * t.y - p.y * t.x < 0.0);
}

}  // namespace kestrane
