#include "mesher/plane_curve.hpp"

#include <algorithm>
#include <cmath>

#include "core/format.hpp"
#include "mesher/epitrochoid.hpp"
#include "mesher/spline.hpp"

namespace kestrane {

namespace {

const char kTooFewPoints[] =
    "a wall needs at least three points enclosing a non-zero area; check for a repeated first point "
    "or a self-intersection";

// The lengths a wall can have. The curve's own arithmetic cubes its speed (the radius of
// curvature) and treats products below 1e-300 as zero, and the mesher squares and multiplies
// coordinates further: past these bounds a wall comes out as NaN points, an empty mesh or a
// mesher that never ends. Between them every wall is meshed alike, whatever its unit.
constexpr double kLargestLength = 1e100;
constexpr double kSmallestLength = 1e-100;

// Far more than any mesh can resolve: every cusp needs its own run of wall samples.
constexpr double kMostCusps = 100000;

std::optional<std::string> too_large(const std::vector<double>& xs, const std::vector<double>& ys) {
    double largest = 0.0;
    for (std::size_t k = 0; k < xs.size(); ++k) largest = std::max({largest, std::fabs(xs[k]), std::fabs(ys[k])});
    if (!(largest <= kLargestLength)) {
        return "the wall reaches " + format_exp(largest, 3) +
               " from the origin; coordinates beyond 1e100 cannot be meshed: change the unit of length";
    }
    return std::nullopt;
}

std::optional<std::string> too_small(const std::vector<double>& xs, const std::vector<double>& ys) {
    const auto [x_lo, x_hi] = std::minmax_element(xs.begin(), xs.end());
    const auto [y_lo, y_hi] = std::minmax_element(ys.begin(), ys.end());
    const double span = std::max(*x_hi - *x_lo, *y_hi - *y_lo);
    if (span < kSmallestLength) {
        return "the wall spans only " + format_exp(span, 3) +
               "; a wall narrower than 1e-100 cannot be meshed: change the unit of length";
    }
    return std::nullopt;
}

bool all_finite(const std::vector<double>& values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// The spline through the samples, with the size checks the spline build itself does not make
// (it refuses too few points, non-finite ones and a zero area): coordinates too large are
// refused first, since their area overflows, and a span too small after the area check.
Result<SplineCurve, std::string> wall_spline(std::vector<double> xs, std::vector<double> ys,
                                             std::vector<double> features, const char* zero_area) {
    if (xs.size() > 2 && all_finite(xs) && all_finite(ys)) {
        if (auto fault = too_large(xs, ys)) return *fault;
    }
    Result<SplineCurve, SplineFault> spline = build_spline(std::move(xs), std::move(ys), std::move(features));
    if (!spline.ok()) {
        return std::string(spline.error() == SplineFault::ZeroArea ? zero_area : kTooFewPoints);
    }
    if (auto fault = too_small(spline.value().xs(), spline.value().ys())) return *fault;
    return std::move(spline.value());
}

}  // namespace

Result<PlaneCurve, std::string> make_epitrochoid(double q, double d, double r) {
    if (!std::isfinite(q) || q < 1.0) return std::string("q must be at least 1");
    const double cusps = 2.0 * (q - 1.0);
    if (std::fabs(cusps - std::round(cusps)) > 1e-9) {
        return std::string("q must be a half-integer, so that 2(q - 1) is the cusp count");
    }
    // A wall is tabulated cusp by cusp (its features list alone holds one number per cusp).
    if (cusps > kMostCusps) {
        return std::string("q must be at most 50001: a wall with more than 100000 cusps cannot be meshed");
    }
    if (!(d > 0.0 && d <= 1.0)) return std::string("d must lie in (0, 1]");
    // An infinite radius passes "above 0" but leaves no finite point on the wall.
    if (!(r > 0.0) || !std::isfinite(r)) return std::string("r must be positive");
    if (r > kLargestLength || r < kSmallestLength) {
        return std::string("r must lie between 1e-100 and 1e100: change the unit of length");
    }
    return PlaneCurve{"epitrochoid(q=" + format_plain(q) + ", d=" + format_plain(d) + ", r=" + format_plain(r) + ")",
                      std::make_shared<Epitrochoid>(q, d, r)};
}

Result<PlaneCurve, std::string> make_from_points(const std::vector<double>& values, std::size_t rows,
                                                 std::size_t columns,
                                                 const std::optional<std::vector<double>>& features) {
    if (columns != 2) return std::string("points must have shape (n, 2)");
    const std::vector<double> given = features.value_or(std::vector<double>{});
    const double n = static_cast<double>(rows);
    for (double f : given) {
        if (!std::isfinite(f) || f < 0.0 || f >= n) {
            return "feature " + format_plain(f) + " is outside the parameter range [0, " + std::to_string(rows) + ")";
        }
    }
    std::vector<double> xs(rows), ys(rows);
    for (std::size_t k = 0; k < rows; ++k) {
        xs[k] = values[2 * k];
        ys[k] = values[2 * k + 1];
    }
    Result<SplineCurve, std::string> spline = wall_spline(std::move(xs), std::move(ys), given, kTooFewPoints);
    if (!spline.ok()) return spline.error();
    return PlaneCurve{"from_points(n=" + std::to_string(rows) + ", features=" + std::to_string(given.size()) + ")",
                      std::make_shared<SplineCurve>(std::move(spline.value()))};
}

std::optional<std::string> check_callable_arguments(std::uint64_t samples, double period) {
    if (samples < 3) return std::string("samples must be at least 3");
    if (!(period > 0.0) || !std::isfinite(period)) return std::string("period must be positive and finite");
    return std::nullopt;
}

double callable_parameter(std::uint64_t i, std::uint64_t samples, double period) {
    return (static_cast<double>(i) * period) / static_cast<double>(samples);
}

std::string callable_shape_message(double u) { return "f(" + format_plain(u) + ") must return two floats (x, y)"; }

std::string callable_non_finite_message(double u) { return "f(" + format_plain(u) + ") returned a non-finite point"; }

Result<PlaneCurve, std::string> make_from_callable_samples(std::vector<double> xs, std::vector<double> ys,
                                                           double period,
                                                           const std::optional<std::vector<double>>& features) {
    const std::size_t samples = xs.size();
    const double n = static_cast<double>(samples);
    const double per_unit = n / period;
    // Features move from the caller's parameter to sample-index units; non-finite ones are
    // dropped by the spline build. The reduction modulo the period can round onto the period
    // itself (a feature a hair below 0 lands on `period`, which scales to n): that is the
    // point at 0, and a feature must stay in [0, n) for the curve to travel as from_points.
    std::vector<double> converted;
    for (double v : features.value_or(std::vector<double>{})) {
        double w = (v - std::floor(v / period) * period) * per_unit;
        if (w < 0.0) w += n;
        if (w >= n) w = std::max(0.0, w - n);
        converted.push_back(w);
    }
    Result<SplineCurve, std::string> spline = wall_spline(
        std::move(xs), std::move(ys), std::move(converted),
        "the sampled wall encloses no area; check the parametrisation and the period");
    if (!spline.ok()) return spline.error();
    return PlaneCurve{"from_callable(samples=" + std::to_string(samples) + ", period=" + format_plain(period) + ")",
                      std::make_shared<SplineCurve>(std::move(spline.value()))};
}

std::string curve_repr(const PlaneCurve& curve) { return "PlaneCurve." + curve.label; }

}  // namespace kestrane
