// A curve with every length multiplied by a power of two: the same wall in another unit of
// length, exactly (multiplying by 2^k rounds nothing while the values stay normal numbers).
// The parametrisation, features and cusps are the inner curve's.
#pragma once

#include <memory>

#include "mesher/curve.hpp"

namespace kestrane {

class ScaledCurve final : public Curve {
public:
    ScaledCurve(std::shared_ptr<const Curve> inner, int exponent);  // lengths times 2^exponent

    Vec2 point(double u) const override;
    Vec2 derivative(double u) const override;
    Vec2 second_derivative(double u) const override;
    double period() const override;
    std::vector<double> features() const override;
    std::optional<std::size_t> cusp_count() const override;
    bool interior_on_left(double u, Vec2 t) const override;

private:
    Vec2 scaled(Vec2 v) const;

    std::shared_ptr<const Curve> inner_;
    int exponent_;
};

}  // namespace kestrane
