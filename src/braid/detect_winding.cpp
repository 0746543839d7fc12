#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "braid/cluster.hpp"
#include "braid/detect.hpp"
#include "braid/detect_inputs.hpp"

namespace kestrane {

// Director increments live in (-pi/2, pi/2]: the director is headless, so the shorter
// turn is the one taken.
static double wrap_director(double d) {
    constexpr double half_pi = std::numbers::pi / 2.0;
    while (d > half_pi) d -= std::numbers::pi;
    while (d <= -half_pi) d += std::numbers::pi;
    return d;
}

// Consecutive corners whose Q tensors make an acute angle (z = qxx + i qxy, Re(za* zb) > 0)
// differ by less than a quarter turn of the director. Round a plaquette of such steps the
// director turns by less than pi in all, so its winding is zero, and the rounded sum of
// wrapped increments would be exactly zero too: no angle needs computing. This skips the
// arctangents everywhere away from defect cores. Only a product that is finite and positive
// proves anything: an overflowing product (inf, or NaN from inf - inf) says nothing about
// the angle, and the winding reads angles alone, so such a plaquette takes the full path.
//
// Each edge is shared by two plaquettes, so its product is formed once: `across[j]` for the
// edge (i, j)-(i+1, j), `along0`/`along1` for the edges (i, j)-(i, j+1) of rows i and i+1.
// Written on doubles only so that it vectorises.
static void edge_products(const double* __restrict xx0, const double* __restrict xy0,
                          const double* __restrict xx1, const double* __restrict xy1,
                          std::uint64_t count, double* __restrict across,
                          double* __restrict along) {
    for (std::uint64_t j = 0; j < count; ++j) across[j] = xx0[j] * xx1[j] + xy0[j] * xy1[j];
    for (std::uint64_t j = 0; j + 1 < count; ++j) {
        along[j] = xx1[j] * xx1[j + 1] + xy1[j] * xy1[j + 1];
    }
}

// 1 where all four products of plaquette j are finite and positive (every comparison with
// NaN is false, so NaN never counts as smooth), 0 otherwise.
static void smooth_plaquettes(const double* __restrict across, const double* __restrict along0,
                              const double* __restrict along1, std::uint64_t count,
                              std::uint8_t* __restrict smooth) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const auto proves = [](double p) { return (p > 0.0) & (p < inf); };
    for (std::uint64_t j = 0; j < count; ++j) {
        smooth[j] = proves(across[j]) & proves(along1[j]) & proves(across[j + 1]) &
                    proves(along0[j]);
    }
}

static std::int8_t winding_of(double total) {
    const double turns = std::round(total / std::numbers::pi);
    // A NaN corner leaves the plaquette without a winding.
    if (std::isnan(turns)) return 0;
    if (turns <= -128.0) return -128;
    if (turns >= 127.0) return 127;
    return static_cast<std::int8_t>(turns);
}

std::vector<DefectTriple> braid_detect_defects_winding(std::span<const double> qxx,
                                                       std::span<const double> qxy,
                                                       std::uint64_t nx, std::uint64_t ny,
                                                       std::span<const std::uint8_t> mask) {
    require_cell_arrays(qxx.size(), qxy.size(), mask.size(), nx, ny);
    if (nx < 2 || ny < 2) return {};

    // Plaquettes are named by their first corner (i, j).
    std::vector<SignedCell> winding;  // non-zero plaquettes, row-major
    const auto at = [ny](std::uint64_t i, std::uint64_t j) { return i * ny + j; };
    std::vector<double> across(ny), along0(ny - 1), along1(ny - 1);
    std::vector<std::uint8_t> smooth(ny - 1);
    // Row 0's edges along y, as the next row's are formed below.
    edge_products(qxx.data(), qxy.data(), qxx.data(), qxy.data(), ny, across.data(), along1.data());
    for (std::uint64_t i = 0; i + 1 < nx; ++i) {
        const std::uint64_t row0 = at(i, 0), row1 = at(i + 1, 0);
        along0.swap(along1);
        edge_products(&qxx[row0], &qxy[row0], &qxx[row1], &qxy[row1], ny, across.data(),
                      along1.data());
        smooth_plaquettes(across.data(), along0.data(), along1.data(), ny - 1, smooth.data());
        for (std::uint64_t j = 0; j + 1 < ny; ++j) {
            if (smooth[j]) continue;
            // Counter-clockwise in the (x, y) plane, back to the start.
            const std::uint64_t loop[5] = {at(i, j), at(i + 1, j), at(i + 1, j + 1),
                                           at(i, j + 1), at(i, j)};
            if (!mask[loop[0]] || !mask[loop[1]] || !mask[loop[2]] || !mask[loop[3]]) continue;
            double total = 0.0;
            for (int step = 0; step < 4; ++step) {
                const double a = std::atan2(qxy[loop[step]], qxx[loop[step]]) / 2.0;
                const double b = std::atan2(qxy[loop[step + 1]], qxx[loop[step + 1]]) / 2.0;
                total += wrap_director(b - a);
            }
            const std::int8_t w = winding_of(total);
            if (w != 0) winding.push_back({at(i, j), static_cast<std::int8_t>(w > 0 ? 1 : -1)});
        }
    }

    std::vector<DefectTriple> out;
    for (const SignCluster& c : cluster_cells(winding, nx, ny)) {
        // Plaquette (i, j) is centred half a cell beyond its first corner.
        out.push_back({c.x + 0.5, c.y + 0.5, static_cast<std::int64_t>(c.sign)});
    }
    return out;
}

}  // namespace kestrane
