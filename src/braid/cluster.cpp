#include "braid/cluster.hpp"

#include <utility>

#include "core/error.hpp"

namespace kestrane {

std::vector<SignCluster> cluster_same_sign(std::span<const std::int8_t> signs, std::uint64_t nx,
                                           std::uint64_t ny) {
    std::vector<SignCluster> out;
    if (nx == 0 || ny == 0) return out;
    const std::size_t cells = checked_mul(nx, ny);
    if (signs.size() < cells) internal_failure("cluster_same_sign: sign grid smaller than nx * ny");

    // Signed coordinates so that stepping off the low edge is a plain comparison.
    const auto sx = static_cast<std::int64_t>(nx);
    const auto sy = static_cast<std::int64_t>(ny);
    std::vector<std::uint8_t> visited(cells, 0);
    std::vector<std::pair<std::int64_t, std::int64_t>> stack;

    // The neighbour order fixes the visiting order only; centroids do not depend on it.
    static constexpr std::int64_t steps[8][2] = {{1, 0},  {-1, 0}, {0, 1},  {0, -1},
                                                 {1, 1},  {1, -1}, {-1, 1}, {-1, -1}};

    for (std::int64_t i = 0; i < sx; ++i) {
        for (std::int64_t j = 0; j < sy; ++j) {
            const auto seed = static_cast<std::size_t>(i * sy + j);
            const std::int8_t sign = signs[seed];
            if (sign == 0 || visited[seed]) continue;

            visited[seed] = 1;
            stack.clear();
            stack.emplace_back(i, j);
            double sum_i = 0.0;
            double sum_j = 0.0;
            std::uint64_t count = 0;
            while (!stack.empty()) {
                const auto [ci, cj] = stack.back();
                stack.pop_back();
                sum_i += static_cast<double>(ci);
                sum_j += static_cast<double>(cj);
                ++count;
                for (const auto& step : steps) {
                    const std::int64_t ni = ci + step[0];
                    const std::int64_t nj = cj + step[1];
                    if (ni < 0 || ni >= sx || nj < 0 || nj >= sy) continue;
                    const auto k = static_cast<std::size_t>(ni * sy + nj);
                    if (visited[k] || signs[k] != sign) continue;
                    visited[k] = 1;
                    stack.emplace_back(ni, nj);
                }
            }
            const auto n = static_cast<double>(count);
            out.push_back({sum_i / n, sum_j / n, sign});
        }
    }
    return out;
}

}  // namespace kestrane
