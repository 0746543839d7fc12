/*
 * Builds a zero-fill incomplete Cholesky factor L of a symmetric matrix given as (column, value)
 * lists per row, and applies (L L^T)^-1 to a vector as a preconditioner. incomplete_cholesky packs
 * the rows into compressed rows with sorted columns, adding a zero diagonal where missing, then
 * calls factorise, retrying with the diagonal scaled by 1 + sigma after each breakdown. factorise
 * and apply take each row's diagonal as its last entry, so rows must list no column above their
 * own index.
 */
#include "confined/incomplete_cholesky.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrane {

namespace {

// Factorises in place; false on a breakdown.
bool factorise(IncompleteCholesky& f, const std::vector<double>& a, double sigma) {
    const std::size_t n = f.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t begin = f.row_start[i], end = f.row_start[i + 1];
        for (std::size_t e = begin; e < end; ++e) {
            const std::size_t j = f.cols[e];
            // Only the diagonal is shifted; e.g. sigma 0.001 turns 4.0 into 4.004.
            double v = j == i ? a[e] * (1.0 + sigma) : a[e];
            // Common columns k < j of rows i and j: both rows are sorted, merge them.
            std::size_t pi = begin, pj = f.row_start[j];
            const std::size_t end_j = f.row_start[j + 1];
            while (pi < e && pj < end_j) {
                const std::size_t ci = f.cols[pi], cj = f.cols[pj];
                // Only columns below j enter the sum, and pi stops at e, so only entries of row i
                // already factored are read.
                if (ci >= j || cj >= j) break;
                if (ci == cj) {
                    v -= f.values[pi] * f.values[pj];
                    ++pi;
                    ++pj;
                } else if (ci < cj) {
                    ++pi;
                } else {
                    ++pj;
                }
            }
            if (j < i) {
                // Row j, with j < i, was finished earlier.
                const double ljj = f.values[end_j - 1];
                if (ljj == 0.0 || !std::isfinite(ljj)) return false;
                f.values[e] = v / ljj;
            } else {
                // The negated test also rejects a NaN v.
                if (!(v > 0.0) || !std::isfinite(v)) return false;
                f.values[e] = std::sqrt(v);
            }
        }
    }
    return true;
}

}  // namespace

void IncompleteCholesky::apply(const std::vector<double>& r, std::vector<double>& z) const {
    const std::size_t n = size();
    // Forward substitution with L, then back substitution with L transposed done by columns: each
    // finished z[i] is scattered into the rows it touches.
    z.assign(r.begin(), r.end());
    for (std::size_t i = 0; i < n; ++i) {
        double s = z[i];
        const std::size_t diag = row_start[i + 1] - 1;
        for (std::size_t e = row_start[i]; e < diag; ++e) s -= values[e] * z[cols[e]];
        z[i] = s / values[diag];
    }
    for (std::size_t i = n; i-- > 0;) {
        const std::size_t diag = row_start[i + 1] - 1;
        z[i] /= values[diag];
        const double zi = z[i];
        for (std::size_t e = row_start[i]; e < diag; ++e) z[cols[e]] -= values[e] * zi;
    }
}

std::optional<IncompleteCholesky> incomplete_cholesky(
    const std::vector<std::vector<std::pair<std::size_t, double>>>& rows) {
    IncompleteCholesky f;
    const std::size_t n = rows.size();
    f.row_start.assign(n + 1, 0);
    std::vector<double> a;
    std::vector<std::pair<std::size_t, double>> row;
    for (std::size_t i = 0; i < n; ++i) {
        row = rows[i];
        bool has_diagonal = false;
        for (const auto& [c, v] : row) has_diagonal = has_diagonal || c == i;
        if (!has_diagonal) row.emplace_back(i, 0.0);
        std::sort(row.begin(), row.end(),
                  [](const auto& x, const auto& y) { return x.first < y.first; });
        for (std::size_t k = 0; k < row.size(); ++k) {
            // Repeated columns in one row are summed; the row_start check keeps a row's first
            // entry from merging into the previous row.
            if (!f.cols.empty() && f.cols.size() > f.row_start[i] && f.cols.back() == row[k].first) {
                a.back() += row[k].second;
                continue;
            }
            f.cols.push_back(row[k].first);
            a.push_back(row[k].second);
        }
        f.row_start[i + 1] = f.cols.size();
    }
    f.values.assign(a.size(), 0.0);

    double sigma = 0.0;
    while (true) {
        if (factorise(f, a, sigma)) {
            f.shift = sigma;
            return f;
        }
        // Shifts run 0.001, 0.002, 0.004 and so on; after about 536871 the next exceeds the limit,
        // so at most 31 factorisations are tried.
        const double next = sigma == 0.0 ? 0.001 : 2.0 * sigma;
        if (next > 1048576.0) return std::nullopt;
        sigma = next;
    }
}

}  // namespace kestrane
