// A closed plane curve u -> r(u), periodic in u: the wall of a confined region.
//
// Each kind of curve supplies its position, derivatives, period, features (parameters of
// corners and cusps) and the side its interior lies on; speed, tangent, radius of
// curvature, the chord parameter and sampling follow from those the same way for every
// kind.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "mesher/vec2.hpp"

namespace kestrane {

class Curve {
public:
    virtual ~Curve() = default;

    virtual Vec2 point(double u) const = 0;
    virtual Vec2 derivative(double u) const = 0;
    virtual Vec2 second_derivative(double u) const = 0;
    virtual double period() const = 0;
    // Feature parameters, ascending.
    virtual std::vector<double> features() const = 0;
    // Present only for a curve with true cusps whose count is known exactly.
    virtual std::optional<std::size_t> cusp_count() const = 0;
    // Whether the enclosed region lies to the left of the unit tangent `t` at parameter u.
    virtual bool interior_on_left(double u, Vec2 t) const = 0;

    // Unit normal pointing into the enclosed region.
    Vec2 inward_normal(double u) const;

    double speed(double u) const;
    // Unit tangent; where the parametrisation stalls (a cusp), the tangent a hair further on.
    Vec2 tangent(double u) const;
    // +inf where the curve is straight.
    double curvature_radius(double u) const;
    // Parameter offset from the first feature at which the chord from it reaches `length`.
    double parameter_for_chord(double length) const;
    // n points spread uniformly in the parameter over one period.
    std::vector<Vec2> sample(std::size_t n) const;

private:
    static Vec2 left_normal(Vec2 t) { return {-t.y, t.x}; }
    static Vec2 right_normal(Vec2 t) { return {t.y, -t.x}; }
};

}  // namespace kestrane
