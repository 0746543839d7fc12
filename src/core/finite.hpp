// Whether a run's fields are still finite, and what a run says when one stops being: every
// run stops at the step where its field stops being finite and names it, rather than going
// on to report NaN statistics as if nothing had happened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrane {

// Whether values[0 .. n) are all finite: one branch-free pass that vectorises.
bool all_finite(const double* values, std::size_t n);

// The same answer with the work shared among the pool's threads: for a whole field between
// steps, while they are idle.
bool all_finite_shared(const double* values, std::size_t n);

// The vertex of the first non-finite entry of values[0 .. n) (`components` numbers per
// vertex).
std::optional<std::size_t> first_non_finite_vertex(const double* values, std::size_t n,
                                                   std::size_t components);
inline std::optional<std::size_t> first_non_finite_vertex(const std::vector<double>& values,
                                                          std::size_t components) {
    return first_non_finite_vertex(values.data(), values.size(), components);
}

// "the run went unstable at step <step> (t = <step dt>): <what> is no longer finite, first at
// vertex <vertex>. Reduce dt, or check the parameters." `by` in place of `at` when the run
// took the last steps together and the field may have gone before the last of them.
std::string runaway_message(const char* what, std::uint64_t step, double dt,
                            const std::string& vertex, bool by = false);

}  // namespace kestrane
