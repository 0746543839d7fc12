#include "core/finite.hpp"

#include <algorithm>
#include <cmath>

#include "core/format.hpp"
#include "core/parallel.hpp"
#include "core/simd.hpp"

namespace kestrane {

namespace {

// Four AVX2 registers (two AVX-512 ones) hold the sixteen lanes; the answer is the same in
// every build.
[[gnu::always_inline]] inline bool all_finite_loop(const double* values, std::size_t n) {
    // x - x is 0 for a finite x and NaN for an infinity or a NaN, and a NaN stays in a sum;
    // every sum of finite values is exactly 0, so the lanes change nothing but the speed.
    // Sums in fixed lanes let the compiler use vector registers (a compare or bit test per
    // value stays scalar, several times slower, and this runs after every step), and four
    // registers of them keep four additions in flight rather than waiting on one.
    constexpr std::size_t kLanes = 16;
    double sums[kLanes] = {};
    std::size_t k = 0;
    for (; k + kLanes <= n; k += kLanes) {
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            sums[lane] += values[k + lane] - values[k + lane];
        }
    }
    for (; k < n; ++k) sums[0] += values[k] - values[k];
    double total = 0.0;
    for (double sum : sums) total += sum;
    return total == 0.0;
}

bool all_finite_portable(const double* values, std::size_t n) { return all_finite_loop(values, n); }

KESTRANE_SIMD_TARGET("avx2") bool all_finite_avx2(const double* values, std::size_t n) {
    return all_finite_loop(values, n);
}

KESTRANE_SIMD_TARGET("avx512f") bool all_finite_avx512(const double* values, std::size_t n) {
    return all_finite_loop(values, n);
}

}  // namespace

bool all_finite(const double* values, std::size_t n) {
    static const auto chosen = simd_pick(&all_finite_avx512, &all_finite_avx2, &all_finite_portable);
    return chosen(values, n);
}

bool all_finite_shared(const double* values, std::size_t n) {
    // One flag a block of values; the answer does not depend on how the blocks are shared.
    constexpr std::size_t kBlock = std::size_t{1} << 14;
    const std::size_t blocks = (n + kBlock - 1) / kBlock;
    std::vector<char> finite(blocks, 1);
    parallel_for(blocks, 4000.0, [&](std::size_t first, std::size_t end) {
        for (std::size_t b = first; b < end; ++b) {
            const std::size_t begin = b * kBlock;
            finite[b] = all_finite(values + begin, std::min(kBlock, n - begin)) ? 1 : 0;
        }
    });
    for (char f : finite) {
        if (f == 0) return false;
    }
    return true;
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
