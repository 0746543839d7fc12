/*
 * Builds and evaluates a closed cubic spline whose parameter is the sample index. build_spline
 * checks the samples, finds the orientation from the polygon's signed area, and sorts the
 * features. The constructor solves once for the second derivatives at the samples. span reduces
 * any parameter to a sample pair and weights, which point, derivative and second_derivative all
 * evaluate through.
 */
#include "mesher/spline.hpp"

#include <algorithm>
#include <cmath>

namespace kestrane {

namespace {

// Thomas algorithm for a tridiagonal system with unit off-diagonals and diagonal `diag`.
std::vector<double> solve_unit_tridiagonal(const std::vector<double>& diag, std::vector<double> rhs) {
    // Forward elimination then back substitution. With every off-diagonal 1, each modified
    // super-diagonal entry is just 1 / pivot. For the diagonals used here (8, 4, …, 4, 4.25) the
    // pivots stay above 3.7.
    const std::size_t n = diag.size();
    std::vector<double> c(n, 0.0);  // modified super-diagonal
    double pivot = diag[0];
    c[0] = 1.0 / pivot;
    rhs[0] /= pivot;
    for (std::size_t i = 1; i < n; ++i) {
        pivot = diag[i] - c[i - 1];
        c[i] = 1.0 / pivot;
        rhs[i] = (rhs[i] - rhs[i - 1]) / pivot;
    }
    // Back substitution from i = n - 2 down to 0; the post-decrement test stops the unsigned index
    // before it wraps.
    for (std::size_t i = n - 1; i-- > 0;) rhs[i] -= c[i] * rhs[i + 1];
    return rhs;
}

}  // namespace

std::vector<double> periodic_second_derivatives(const std::vector<double>& y) {
    const std::size_t n = y.size();
    std::vector<double> rhs(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double prev = y[(i + n - 1) % n];
        const double next = y[(i + 1) % n];
        // Six times the second difference, with the spacing 1 between sample indices.
        rhs[i] = 6.0 * (prev - 2.0 * y[i] + next);
    }
    // Sherman-Morrison: the cyclic matrix is a tridiagonal one plus u v^T with
    // u = (-4, 0, ..., 0, 1) and v = (1, 0, ..., 0, -1/4); the tridiagonal part carries
    // the compensating diagonal 8 in the first row and 4 + 1/4 in the last.
    std::vector<double> diag(n, 4.0);
    // u v^T adds -4 and -1/4 at the two diagonal corners, bringing them back to 4. It also adds
    // the 1 in each off-diagonal corner that the cyclic matrix has.
    diag[0] = 8.0;
    diag[n - 1] = 4.25;
    std::vector<double> u(n, 0.0);
    u[0] = -4.0;
    u[n - 1] = 1.0;
    const std::vector<double> x = solve_unit_tridiagonal(diag, std::move(rhs));
    const std::vector<double> z = solve_unit_tridiagonal(diag, std::move(u));
    // Sherman-Morrison: with T x = rhs and T z = u, the cyclic solution is x - (v·x / (1 + v·z))
    // z, where v·w = w[0] - w[n-1] / 4.
    const double factor = (x[0] - x[n - 1] / 4.0) / (1.0 + z[0] - z[n - 1] / 4.0);
    std::vector<double> m(n);
    for (std::size_t i = 0; i < n; ++i) m[i] = x[i] - factor * z[i];
    return m;
}

// Rejects fewer than three samples, mismatched lengths and non-finite coordinates. It then
// computes twice the signed area with the shoelace sum. The square (0,0), (1,0), (1,1), (0,1)
// gives 0 + 1 + 1 + 0 = 2, positive, so it is counter-clockwise.
Result<SplineCurve, SplineFault> build_spline(std::vector<double> xs, std::vector<double> ys,
                                              std::vector<double> features) {
    const std::size_t n = xs.size();
    if (n <= 2 || ys.size() != n) return SplineFault::TooFewOrNonFinite;
    for (std::size_t k = 0; k < n; ++k) {
        if (!std::isfinite(xs[k]) || !std::isfinite(ys[k])) return SplineFault::TooFewOrNonFinite;
    }
    double doubled_area = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + 1) % n;
        doubled_area += xs[i] * ys[j] - xs[j] * ys[i];
    }
    // Written as a negated test so a NaN area is rejected too.
    if (!(std::fabs(doubled_area) >= 1e-300)) return SplineFault::ZeroArea;
    std::erase_if(features, [](double f) { return !std::isfinite(f); });
    std::sort(features.begin(), features.end());
    return SplineCurve(std::move(xs), std::move(ys), std::move(features), doubled_area > 0.0);
}

SplineCurve::SplineCurve(std::vector<double> xs, std::vector<double> ys, std::vector<double> features,
                         bool counter_clockwise)
    : xs_(std::move(xs)),
      ys_(std::move(ys)),
      mx_(periodic_second_derivatives(xs_)),
      my_(periodic_second_derivatives(ys_)),
      features_(std::move(features)),
      counter_clockwise_(counter_clockwise) {}

SplineCurve::Span SplineCurve::span(double u) const {
    const std::size_t n = xs_.size();
    const double period = static_cast<double>(n);
    // Reduces u modulo n. For n = 4 and u = -0.5, cycles is -1 and w is 3.5, giving i = 3, j = 0
    // and t = 0.5.
    const double cycles = std::floor(u / period);
    const double w = u - cycles * period;
    // Clamped both ways: w can round up to n itself, and a NaN parameter must still name
    // a sample.
    double whole = std::floor(w);
    if (!(whole >= 0.0)) whole = 0.0;
    if (whole > period - 1.0) whole = period - 1.0;
    const std::size_t i = static_cast<std::size_t>(whole);
    const double t = std::clamp(w - whole, 0.0, 1.0);
    return {i, (i + 1) % n, 1.0 - t, t};
}

Vec2 SplineCurve::point(double u) const {
    const auto [i, j, s, t] = span(u);
    // Cubic spline for unit spacing. At t = 0, s is 1 and both cubic weights vanish, so the point
    // is sample i exactly.
    const double ws = (s * s * s - s) / 6.0;
    const double wt = (t * t * t - t) / 6.0;
    return {s * xs_[i] + t * xs_[j] + ws * mx_[i] + wt * mx_[j],
            s * ys_[i] + t * ys_[j] + ws * my_[i] + wt * my_[j]};
}

Vec2 SplineCurve::derivative(double u) const {
    const auto [i, j, s, t] = span(u);
    // The weights are the u-derivatives of (s³ - s)/6 and (t³ - t)/6, using ds/du = -1 and dt/du =
    // 1.
    const double ws = (1.0 - 3.0 * s * s) / 6.0;
    const double wt = (3.0 * t * t - 1.0) / 6.0;
    return {(xs_[j] - xs_[i]) + ws * mx_[i] + wt * mx_[j], (ys_[j] - ys_[i]) + ws * my_[i] + wt * my_[j]};
}

Vec2 SplineCurve::second_derivative(double u) const {
    const auto [i, j, s, t] = span(u);
    // The second derivative is linear between the samples' M values.
    return {s * mx_[i] + t * mx_[j], s * my_[i] + t * my_[j]};
}

double SplineCurve::period() const { return static_cast<double>(xs_.size()); }

std::vector<double> SplineCurve::features() const { return features_; }

std::optional<std::size_t> SplineCurve::cusp_count() const { return std::nullopt; }

// The orientation is fixed for the whole curve by the sign of the sample polygon's area.
bool SplineCurve::interior_on_left(double, Vec2) const { return counter_clockwise_; }

}  // namespace kestrane
