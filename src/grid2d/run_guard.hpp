// What every 2D run checks: before the first step, that its fields are on the parameter
// set's grid and finite; after each step, that they are still finite. A run whose field
// stops being finite stops there and says at which step, rather than going on to report
// NaN statistics as if nothing had happened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/finite.hpp"
#include "core/params2d.hpp"

namespace kestrane {

// The InvalidParams error for a field (named `what`) whose grid or spacing is not the
// parameter set's, or whose activity map has not one value per vertex; nothing when they
// agree. The parameter set's grid gives the snapshot area and the noise key while the
// field's gives the stencil, so the two must be one grid.
std::optional<KestraneError> run_grid_mismatch(const char* what, std::uint64_t nx,
                                               std::uint64_t ny, double dx,
                                               const ActiveNematicParams& p);

// The InvalidParams error for a starting field (named `what`) holding a non-finite value.
std::optional<KestraneError> non_finite_start(const char* what, const std::vector<double>& values,
                                              std::size_t components, std::uint64_t ny);

// The message of a run whose field (named `what`) holds a non-finite value after step
// `step` (counted from 1), or nothing while it is finite.
std::optional<std::string> runaway_after(const char* what, const std::vector<double>& values,
                                         std::size_t components, std::uint64_t ny,
                                         std::uint64_t step, double dt);

}  // namespace kestrane
