// The regularised epitrochoid: an analytic wall whose cusp parameters are exact.
//
// With k = 2(q - 1) cusps and a = r / (k + 2):
//   x(u) = a [(k+1) cos u + d cos((k+1) u)],  y(u) = a [(k+1) sin u + d sin((k+1) u)].
// d = 1 gives the epicycloid with true cusps, d = 0 (or q = 1) a circle.
#pragma once

#include "mesher/curve.hpp"

namespace kestrane {

class Epitrochoid final : public Curve {
public:
    // Values are taken as given; make_epitrochoid (plane_curve.hpp) validates them.
    Epitrochoid(double q, double d, double r);

    Vec2 point(double u) const override;
    Vec2 derivative(double u) const override;
    Vec2 second_derivative(double u) const override;
    double period() const override;
    std::vector<double> features() const override;
    std::optional<std::size_t> cusp_count() const override;
    bool interior_on_left(double u, Vec2 t) const override;

    double q() const { return q_; }
    double d() const { return d_; }
    double r() const { return r_; }

private:
    double q_, d_, r_;
    double k_;  // cusp count as a float
    double a_;
};

}  // namespace kestrane
