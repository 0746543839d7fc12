/*
 * Turns three kinds of wall input into a labelled PlaneCurve: epitrochoid parameters, an n-by-2
 * point array, or samples of a user function over one period. The arguments are checked first, and
 * a readable message is returned instead of a curve when they fail. The point and sampled forms
 * both go through build_spline, with feature parameters in sample-index units. format_plain spells
 * the numbers in labels and messages. check_callable_arguments and callable_parameter fix the
 * sample count and each sample's parameter before make_from_callable_samples runs.
 */
#include "confined/plane_curve.hpp"

#include <cmath>

#include "confined/epitrochoid.hpp"
#include "core/format.hpp"
#include "confined/spline.hpp"

namespace kestrane {

namespace {

const char kTooFewPoints[] =
    "a wall needs at least three points enclosing a non-zero area; check for a repeated first point "
    "or a self-intersection";

}  // namespace

Result<PlaneCurve, std::string> make_epitrochoid(double q, double d, double r) {
    if (!std::isfinite(q) || q < 1.0) return std::string("q must be at least 1");
    // A half-integer q makes 2(q - 1) whole: q = 2.5 gives 3 cusps, while q = 2.3 gives 2.6 and is
    // rejected.
    const double cusps = 2.0 * (q - 1.0);
    if (std::fabs(cusps - std::round(cusps)) > 1e-9) {
        return std::string("q must be a half-integer, so that 2(q - 1) is the cusp count");
    }
    // Written as a negated comparison so that NaN fails as well.
    if (!(d > 0.0 && d <= 1.0)) return std::string("d must lie in (0, 1]");
    // An infinite radius passes "above 0" but leaves no finite point on the wall.
    if (!(r > 0.0) || !std::isfinite(r)) return std::string("r must be positive");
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
        // Features are positions in point-index units: with 10 rows, a feature of 10 or more is
        // refused.
        if (!std::isfinite(f) || f < 0.0 || f >= n) {
            return "feature " + format_plain(f) + " is outside the parameter range [0, " + std::to_string(rows) + ")";
        }
    }
    std::vector<double> xs(rows), ys(rows);
    for (std::size_t k = 0; k < rows; ++k) {
        // The values are read row by row, with point k at entries 2k and 2k + 1.
        xs[k] = values[2 * k];
        ys[k] = values[2 * k + 1];
    }
    Result<SplineCurve, SplineFault> spline = build_spline(std::move(xs), std::move(ys), given);
    // Every spline fault here is reported with the one too-few-points message.
    if (!spline.ok()) return std::string(kTooFewPoints);
    return PlaneCurve{"from_points(n=" + std::to_string(rows) + ", features=" + std::to_string(given.size()) + ")",
                      std::make_shared<SplineCurve>(std::move(spline.value()))};
}

std::optional<std::string> check_callable_arguments(std::uint64_t samples, double period) {
    if (samples < 3) return std::string("samples must be at least 3");
    if (!(period > 0.0) || !std::isfinite(period)) return std::string("period must be positive and finite");
    return std::nullopt;
}

double callable_parameter(std::uint64_t i, std::uint64_t samples, double period) {
    // Sample i sits at i/samples of the period: with 4 samples and period 2, i = 0..3 gives 0,
    // 0.5, 1 and 1.5.
    return (static_cast<double>(i) * period) / static_cast<double>(samples);
}

std::string callable_shape_message(double u) { return "f(" + format_plain(u) + ") must return two floats (x, y)"; }

std::string callable_non_finite_message(double u) { return "f(" + format_plain(u) + ") returned a non-finite point"; }

Result<PlaneCurve, std::string> make_from_callable_samples(std::vector<double> xs, std::vector<double> ys,
                                                           double period,
                                                           const std::optional<std::vector<double>>& features) {
    const std::size_t samples = xs.size();
    const double per_unit = static_cast<double>(samples) / period;
    // Features move from the caller's parameter to sample-index units; non-finite ones are
    // dropped by the spline build.
    std::vector<double> converted;
    for (double v : features.value_or(std::vector<double>{})) {
        // Each feature is wrapped into [0, period) and then scaled by samples/period. With 8
        // samples and period 2, a feature of -0.5 becomes 1.5, which is sample index 6.
        converted.push_back((v - std::floor(v / period) * period) * per_unit);
    }
    Result<SplineCurve, SplineFault> spline = build_spline(std::move(xs), std::move(ys), std::move(converted));
    if (!spline.ok()) {
        // A zero-area fault gets its own message, which points at the parametrisation and the
        // period.
        if (spline.error() == SplineFault::ZeroArea) {
            return std::string("the sampled wall encloses no area; check the parametrisation and the period");
        }
        return std::string(kTooFewPoints);  // the callable's points are checked before this
    }
    return PlaneCurve{"from_callable(samples=" + std::to_string(samples) + ", period=" + format_plain(period) + ")",
                      std::make_shared<SplineCurve>(std::move(spline.value()))};
}

std::string curve_repr(const PlaneCurve& curve) { return "PlaneCurve." + curve.label; }

}  // namespace kestrane
