#include <cmath>

#include "braid/cluster.hpp"
#include "braid/detect.hpp"
#include "braid/detect_inputs.hpp"

namespace kestrane {

std::vector<DefectTriple> braid_detect_defects(std::span<const double> qxx,
                                               std::span<const double> qxy, std::uint64_t nx,
                                               std::uint64_t ny, double threshold,
                                               std::span<const std::uint8_t> mask) {
    const std::size_t cells =
        require_cell_arrays(qxx.size(), qxy.size(), mask.size(), nx, ny);
    if (cells == 0) return {};

    // Only the sign of a retained density matters to clustering and charge, so the
    // density itself is not kept.
    std::vector<SignedCell> marked;  // row-major, as the clustering wants them
    const auto at = [ny](std::uint64_t i, std::uint64_t j) { return i * ny + j; };
    for (std::uint64_t i = 0; i < nx; ++i) {
        const std::uint64_t ip = (i + 1) % nx;
        const std::uint64_t im = (i + nx - 1) % nx;
        for (std::uint64_t j = 0; j < ny; ++j) {
            if (!mask[at(i, j)]) continue;
            const std::uint64_t jp = (j + 1) % ny;
            const std::uint64_t jm = (j + ny - 1) % ny;
            const double dy_qxx = qxx[at(i, jp)] - qxx[at(i, jm)];
            const double dx_qxy = qxy[at(ip, j)] - qxy[at(im, j)];
            const double dy_qxy = qxy[at(i, jp)] - qxy[at(i, jm)];
            const double dx_qxx = qxx[at(ip, j)] - qxx[at(im, j)];
            const double s = dy_qxx * dx_qxy - dy_qxy * dx_qxx;
            // Written so that a NaN density fails the test.
            if (!(std::fabs(s) > threshold)) continue;
            if (s != 0.0) marked.push_back({at(i, j), static_cast<std::int8_t>(s > 0.0 ? 1 : -1)});
        }
    }

    std::vector<DefectTriple> out;
    for (const SignCluster& c : cluster_cells(marked, nx, ny)) {
        // A +1/2 core turns the density negative.
        out.push_back({c.x, c.y, -static_cast<std::int64_t>(c.sign)});
    }
    return out;
}

}  // namespace kestrane
