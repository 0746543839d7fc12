#include <cmath>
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
    const std::size_t cells =
        require_cell_arrays(qxx.size(), qxy.size(), mask.size(), nx, ny);
    if (nx < 2 || ny < 2) return {};

    // Indexed by the plaquette's first corner; the last row and column stay zero.
    std::vector<std::int8_t> winding(cells, 0);
    const auto at = [ny](std::uint64_t i, std::uint64_t j) { return i * ny + j; };
    for (std::uint64_t i = 0; i + 1 < nx; ++i) {
        for (std::uint64_t j = 0; j + 1 < ny; ++j) {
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
            winding[at(i, j)] = w > 0 ? 1 : (w < 0 ? -1 : 0);
        }
    }

    std::vector<DefectTriple> out;
    for (const SignCluster& c : cluster_same_sign(winding, nx, ny)) {
        // Plaquette (i, j) is centred half a cell beyond its first corner.
        out.push_back({c.x + 0.5, c.y + 0.5, static_cast<std::int64_t>(c.sign)});
    }
    return out;
}

}  // namespace kestrane
