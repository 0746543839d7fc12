// A periodic cubic spline through a table of wall samples, parametrised by sample index:
// point(k) is sample k exactly for whole k, and the period is the sample count.
#pragma once

#include <vector>

#include "core/result.hpp"
#include "mesher/curve.hpp"

namespace kestrane {

class SplineCurve final : public Curve {
public:
    // Takes samples already checked by build_spline.
    SplineCurve(std::vector<double> xs, std::vector<double> ys, std::vector<double> features,
                bool counter_clockwise);

    Vec2 point(double u) const override;
    Vec2 derivative(double u) const override;
    Vec2 second_derivative(double u) const override;
    double period() const override;
    std::vector<double> features() const override;
    std::optional<std::size_t> cusp_count() const override;
    bool interior_on_left(double u, Vec2 t) const override;

    bool counter_clockwise() const { return counter_clockwise_; }
    // The samples the spline passes through, as given.
    const std::vector<double>& xs() const { return xs_; }
    const std::vector<double>& ys() const { return ys_; }

private:
    struct Span {
        std::size_t i, j;  // samples at either end
        double s, t;       // weights of sample i and sample j
    };
    Span span(double u) const;

    std::vector<double> xs_, ys_;  // samples
    std::vector<double> mx_, my_;  // second derivatives at the samples
    std::vector<double> features_;
    bool counter_clockwise_;
};

// Why a table of samples cannot be a wall.
enum class SplineFault {
    TooFewOrNonFinite,  // fewer than three samples, or a coordinate that is not finite
    ZeroArea,           // the sample polygon encloses (numerically) nothing
};

// The spline through (xs[k], ys[k]); the features keep their finite values, sorted.
Result<SplineCurve, SplineFault> build_spline(std::vector<double> xs, std::vector<double> ys,
                                              std::vector<double> features);

// Second derivatives M of the periodic cubic spline through y:
// M[i-1] + 4 M[i] + M[i+1] = 6 (y[i-1] - 2 y[i] + y[i+1]), indices modulo n (n >= 3).
std::vector<double> periodic_second_derivatives(const std::vector<double>& y);

}  // namespace kestrane
