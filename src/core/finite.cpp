#include "core/finite.hpp"

#include <cmath>

#include "core/format.hpp"
#include "core/simd.hpp"

namespace kestrane {

namespace {

// One AVX2 register holds the four lanes; the answer is the same in every build.
[[gnu::always_inline]] inline bool all_finite_loop(const double* values, std::size_t n) {
    // x - x is 0 for a finite x and NaN for an infinity or a NaN, and a NaN stays in a sum.
    // Four sums in fixed lanes keep the order of the additions fixed and let the compiler
    // use vector registers (a compare or bit test per value stays scalar, several times
    // slower, and this runs after every step).
    double sums[4] = {0.0, 0.0, 0.0, 0.0};
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        for (std::size_t lane = 0; lane < 4; ++lane) sums[lane] += values[k + lane] - values[k + lane];
    }
    for (; k < n; ++k) sums[0] += values[k] - values[k];
    return (sums[0] + sums[1]) + (sums[2] + sums[3]) == 0.0;
}

bool all_finite_portable(const double* values, std::size_t n) { return all_finite_loop(values, n); }

KESTRANE_SIMD_TARGET("avx2") bool all_finite_avx2(const double* values, std::size_t n) {
    return all_finite_loop(values, n);
}

}  // namespace

bool all_finite(const double* values, std::size_t n) {
    static const auto chosen = simd_pick(&all_finite_avx2, &all_finite_avx2, &all_finite_portable);
    return chosen(values, n);
}

std::optional<std::size_t> first_non_finite_vertex(const double* values, std::size_t n,
                                                   std::size_t components) {
    // The search for where it went wrong runs only once it has.
    if (all_finite(values, n)) return std::nullopt;
    for (std::size_t k = 0; k < n; ++k) {
        if (!std::isfinite(values[k])) return k / components;
    }
    return std::nullopt;
}

std::string runaway_message(const char* what, std::uint64_t step, double dt,
                            const std::string& vertex, bool by) {
    return std::string("the run went unstable ") + (by ? "by" : "at") + " step " +
           std::to_string(step) + " (t = " + format_fixed(dt * static_cast<double>(step), 4) +
           "): " + what + " is no longer finite, first at vertex " + vertex +
           ". Reduce dt, or check the parameters.";
}

}  // namespace kestrane
