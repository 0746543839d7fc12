// Incomplete Cholesky factorisation without fill, IC(0), of a symmetric matrix given by its
// lower triangle. A breakdown is retried with the diagonal scaled by 1 + sigma, sigma running
// 0, 0.001, 0.002, 0.004, ... up to 1048576 (31 attempts).
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace kestrane {

struct IncompleteCholesky {
    // Rows of L, each sorted by column with the diagonal entry last.
    std::vector<std::size_t> row_start;  // n + 1 offsets
    std::vector<std::size_t> cols;
    std::vector<double> values;
    double shift = 0.0;  // the sigma that succeeded

    std::size_t size() const { return row_start.empty() ? 0 : row_start.size() - 1; }
    // z = (L L^T)^-1 r: forward, then backward substitution.
    void apply(const std::vector<double>& r, std::vector<double>& z) const;
};

// `rows[i]` lists (column, value) pairs of row i with column <= i, in any order; duplicates
// are summed and a missing diagonal is stored as 0. No factor when every attempt breaks down.
std::optional<IncompleteCholesky> incomplete_cholesky(
    const std::vector<std::vector<std::pair<std::size_t, double>>>& rows);

}  // namespace kestrane
