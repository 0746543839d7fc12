/*
 * Wraps another curve and multiplies its point, first and second derivative by 2^exponent with
 * ldexp; the parameter is not scaled, so the derivatives scale by the same factor as the points.
 * Period, features, cusp count and interior side come straight from the inner curve.
 */
#include "mesher/scaled_curve.hpp"

#include <cmath>

namespace kestrane {

ScaledCurve::ScaledCurve(std::shared_ptr<const Curve> inner, int exponent)
    : inner_(std::move(inner)), exponent_(exponent) {}

// ldexp multiplies by 2^exponent without a multiply by a separately computed power; for example,
// exponent -3 turns (8, 12) into (1, 1.5).
Vec2 ScaledCurve::scaled(Vec2 v) const { return {std::ldexp(v.x, exponent_), std::ldexp(v.y, exponent_)}; }

Vec2 ScaledCurve::point(double u) const { return scaled(inner_->point(u)); }
Vec2 ScaledCurve::derivative(double u) const { return scaled(inner_->derivative(u)); }
Vec2 ScaledCurve::second_derivative(double u) const { return scaled(inner_->second_derivative(u)); }
double ScaledCurve::period() const { return inner_->period(); }
std::vector<double> ScaledCurve::features() const { return inner_->features(); }
std::optional<std::size_t> ScaledCurve::cusp_count() const { return inner_->cusp_count(); }

// Which side is inside does not depend on the unit of length.
bool ScaledCurve::interior_on_left(double u, Vec2 t) const { return inner_->interior_on_left(u, t); }

}  // namespace kestrane
