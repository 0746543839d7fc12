/*
 * Groups the same-sign non-zero cells of an nx by ny grid into eight-connected clusters and
 * returns each cluster's centroid and sign. cluster_same_sign turns a dense sign grid into the
 * sorted sparse list that cluster_cells takes. cluster_cells flood-fills from each unvisited cell
 * with an explicit stack and finds neighbours by binary search in that list instead of a dense
 * grid. The visited flags are indexed by list position, so each cell joins exactly one cluster.
 */
#include "braid/cluster.hpp"

#include <algorithm>
#include <utility>

#include "core/error.hpp"

namespace kestrane {

std::vector<SignCluster> cluster_cells(std::span<const SignedCell> cells, std::uint64_t nx,
                                       std::uint64_t ny) {
    std::vector<SignCluster> out;
    if (cells.empty()) return out;
    const std::size_t grid = checked_mul(nx, ny);
    for (std::size_t p = 0; p < cells.size(); ++p) {
        // Strictly increasing indices are what the binary search in find relies on, and they also
        // rule out a cell listed twice.
        if (cells[p].index >= grid || (p > 0 && cells[p].index <= cells[p - 1].index)) {
            internal_failure("cluster_cells: cells must be distinct grid entries in index order");
        }
    }

    // Signed coordinates so that stepping off the low edge is a plain comparison.
    const auto sx = static_cast<std::int64_t>(nx);
    const auto sy = static_cast<std::int64_t>(ny);
    // Position of grid entry (i, j) in `cells`, or cells.size() when it is zero.
    const auto find = [&](std::int64_t i, std::int64_t j) {
        // Both coordinates have already passed the bounds test, so k is a valid grid index below
        // nx * ny.
        const auto k = static_cast<std::uint64_t>(i * sy + j);
        const auto it = std::lower_bound(cells.begin(), cells.end(), k,
                                         [](const SignedCell& c, std::uint64_t v) { return c.index < v; });
        return it != cells.end() && it->index == k ? static_cast<std::size_t>(it - cells.begin())
                                                   : cells.size();
    };
    std::vector<std::uint8_t> visited(cells.size(), 0);
    std::vector<std::pair<std::int64_t, std::int64_t>> stack;

    // The neighbour order fixes the visiting order only; centroids do not depend on it.
    static constexpr std::int64_t steps[8][2] = {{1, 0},  {-1, 0}, {0, 1},  {0, -1},
                                                 {1, 1},  {1, -1}, {-1, 1}, {-1, -1}};

    // Cells come in row-major order, so seeds do too.
    for (std::size_t seed = 0; seed < cells.size(); ++seed) {
        if (visited[seed]) continue;
        const std::int8_t sign = cells[seed].sign;
        visited[seed] = 1;
        stack.clear();
        // Row and column come back from k = i * ny + j: with ny = 4, index 9 gives (2, 1).
        stack.emplace_back(static_cast<std::int64_t>(cells[seed].index / ny),
                           static_cast<std::int64_t>(cells[seed].index % ny));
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
                const std::size_t at = find(ni, nj);
                // Marking a cell when it is pushed rather than when it is popped keeps it from
                // entering the stack twice, so each cell adds to the sums once.
                if (at == cells.size() || visited[at] || cells[at].sign != sign) continue;
                visited[at] = 1;
                stack.emplace_back(ni, nj);
            }
        }
        const auto n = static_cast<double>(count);
        // count is at least 1 because the seed is always popped; cells (0,0), (0,1) and (1,1) give
        // the centroid (1/3, 2/3).
        out.push_back({sum_i / n, sum_j / n, sign});
    }
    return out;
}

std::vector<SignCluster> cluster_same_sign(std::span<const std::int8_t> signs, std::uint64_t nx,
                                           std::uint64_t ny) {
    // An empty dimension has no cells; returning here skips the multiplication and the size check.
    if (nx == 0 || ny == 0) return {};
    const std::size_t grid = checked_mul(nx, ny);
    if (signs.size() < grid) internal_failure("cluster_same_sign: sign grid smaller than nx * ny");
    std::vector<SignedCell> cells;
    for (std::size_t k = 0; k < grid; ++k) {
        // Only the sign is kept, folded to -1 or +1; k rises, so the list comes out in the order
        // cluster_cells requires.
        if (signs[k] != 0) cells.push_back({k, static_cast<std::int8_t>(signs[k] > 0 ? 1 : -1)});
    }
    return cluster_cells(cells, nx, ny);
}

}  // namespace kestrane
