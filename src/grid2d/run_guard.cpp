#include "grid2d/run_guard.hpp"

#include <cmath>

#include "core/format.hpp"
#include "core/simd.hpp"

namespace kestrane {

namespace {

std::string grid_text(std::uint64_t nx, std::uint64_t ny) {
    return std::to_string(nx) + " x " + std::to_string(ny);
}

std::string vertex_text(std::size_t vertex, std::uint64_t ny) {
    std::string text = "(";  // appended piece by piece: "(" + string trips a false -Wrestrict
    text += std::to_string(vertex / ny);
    text += ", ";
    text += std::to_string(vertex % ny);
    text += ")";
    return text;
}

}  // namespace

std::optional<KestraneError> run_grid_mismatch(const char* what, std::uint64_t nx,
                                               std::uint64_t ny, double dx,
                                               const ActiveNematicParams& p) {
    if (nx != p.nx || ny != p.ny) {
        return KestraneError::invalid_params(std::string(what) + " is on a " + grid_text(nx, ny) +
                                             " grid but params describe a " +
                                             grid_text(p.nx, p.ny) + " grid");
    }
    // Compared as given: a NaN spacing on either side is no spacing the other can match.
    if (!(dx == p.dx)) {
        return KestraneError::invalid_params(std::string(what) + " has spacing dx = " +
                                             format_shortest(dx) + " but params have dx = " +
                                             format_shortest(p.dx));
    }
    // An activity map is one value per vertex; one of another length belongs to another grid
    // (a shorter one would be read past its end).
    if (p.zeta_field && p.zeta_field->size() != static_cast<std::size_t>(nx) * ny) {
        return KestraneError::invalid_params("zeta_field length " + std::to_string(p.zeta_field->size()) +
                                             " must equal nx*ny = " + std::to_string(nx * ny));
    }
    return std::nullopt;
}

namespace {

// One AVX2 register holds the four lanes; the answer is the same in every build.
[[gnu::always_inline]] inline bool all_finite_loop(const double* values, std::size_t n) {
    // x - x is 0 for a finite x and NaN for an infinity or a NaN, and a NaN stays in a sum, in
    // whatever order the sums are taken. Sixteen sums in fixed lanes let the compiler keep
    // several vector registers of them, so that the additions do not wait on one another (a
    // compare or bit test per value stays scalar, several times slower, and this runs on
    // every row of every step).
    constexpr std::size_t lanes = 16;
    double sums[lanes] = {};
    std::size_t k = 0;
    for (; k + lanes <= n; k += lanes) {
        for (std::size_t lane = 0; lane < lanes; ++lane) sums[lane] += values[k + lane] - values[k + lane];
    }
    for (; k < n; ++k) sums[0] += values[k] - values[k];
    double total = 0.0;
    for (const double s : sums) total += s;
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

std::optional<std::size_t> first_non_finite_vertex(const std::vector<double>& values,
                                                   std::size_t components) {
    // The search for where it went wrong runs only once it has.
    if (all_finite(values.data(), values.size())) return std::nullopt;
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (!std::isfinite(values[k])) return k / components;
    }
    return std::nullopt;
}

std::optional<KestraneError> non_finite_start(const char* what, const std::vector<double>& values,
                                              std::size_t components, std::uint64_t ny) {
    const std::optional<std::size_t> vertex = first_non_finite_vertex(values, components);
    if (!vertex) return std::nullopt;
    return KestraneError::invalid_params(std::string(what) + " holds a non-finite value at vertex " +
                                         vertex_text(*vertex, ny));
}

std::optional<std::string> runaway_after(const char* what, const std::vector<double>& values,
                                         std::size_t components, std::uint64_t ny,
                                         std::uint64_t step, double dt) {
    const std::optional<std::size_t> vertex = first_non_finite_vertex(values, components);
    if (!vertex) return std::nullopt;
    return "the run went unstable at step " + std::to_string(step) + " (t = " +
           format_fixed(dt * static_cast<double>(step), 4) + "): " + what +
           " is no longer finite, first at vertex " + vertex_text(*vertex, ny) +
           ". Reduce dt, or check the parameters.";
}

}  // namespace kestrane
