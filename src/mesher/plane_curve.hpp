// The wall of a confined run as a value: a label for its representation and a shared,
// immutable curve. The three constructors check their arguments in a fixed order and
// fail with the first message that applies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "mesher/curve.hpp"

namespace kestrane {

struct PlaneCurve {
    std::string label;  // "epitrochoid(q=2, d=0.9, r=98)"
    std::shared_ptr<const Curve> curve;
};

Result<PlaneCurve, std::string> make_epitrochoid(double q, double d, double r);

// `values` holds `rows` x `columns` numbers in row order; a wall needs two columns.
Result<PlaneCurve, std::string> make_from_points(const std::vector<double>& values, std::size_t rows,
                                                 std::size_t columns,
                                                 const std::optional<std::vector<double>>& features);

// The tabulated callable wall, in three pieces so that the caller can evaluate the
// callable between them: check the arguments, take the parameters u_i, build the spline.
std::optional<std::string> check_callable_arguments(std::uint64_t samples, double period);
double callable_parameter(std::uint64_t i, std::uint64_t samples, double period);
std::string callable_shape_message(double u);
std::string callable_non_finite_message(double u);
// xs, ys: the callable's points at u_i; features in the callable's own parameter.
Result<PlaneCurve, std::string> make_from_callable_samples(std::vector<double> xs, std::vector<double> ys,
                                                           double period,
                                                           const std::optional<std::vector<double>>& features);

// "PlaneCurve." followed by the label.
std::string curve_repr(const PlaneCurve& curve);

}  // namespace kestrane
