/*
 * Builds diagonal matrices and products of row-major sparse matrices. The product splits the rows
 * into ranges. Each range keeps a dense scatter accumulator with a touched-column list; for every
 * row it sorts those columns, copies out the sums and resets only the touched slots. The finished
 * rows are then stitched serially into compressed storage by writing Eigen's raw index and value
 * arrays, with no triplet pass.
 */
#include "dec/sparse.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/error.hpp"
#include "core/parallel.hpp"

namespace kestrane {

namespace {
// A row of a mesh operator product: a few dozen multiply-adds, a sort and two copies.
constexpr double kNsPerRow = 400.0;
}  // namespace

SparseMatrix filtered_diagonal(const std::vector<double>& diag) {
    const auto n = static_cast<Eigen::Index>(diag.size());
    std::vector<Eigen::Triplet<double>> triplets;
    triplets.reserve(diag.size());
    for (Eigen::Index i = 0; i < n; ++i)
        if (std::abs(diag[i]) > 1e-30) triplets.emplace_back(i, i, diag[i]);
    SparseMatrix m(n, n);
    m.setFromTriplets(triplets.begin(), triplets.end());
    return m;
}

SparseMatrix parallel_product(const SparseMatrix& a, const SparseMatrix& b) {
    // A shape mismatch is an internal failure that names both shapes.
    if (a.cols() != b.rows())
        internal_failure("sparse product of a " + std::to_string(a.rows()) + "x" +
                         std::to_string(a.cols()) + " and a " + std::to_string(b.rows()) + "x" +
                         std::to_string(b.cols()) + " matrix");
    const Eigen::Index m = a.rows();
    const Eigen::Index n = b.cols();
    std::vector<std::vector<int>> row_cols(static_cast<std::size_t>(m));
    std::vector<std::vector<double>> row_vals(static_cast<std::size_t>(m));

    // Rows are independent; each range keeps its own accumulator.
    parallel_for(static_cast<std::size_t>(m), kNsPerRow, [&](std::size_t first, std::size_t end) {
        // These are allocated once per range, not per row, and are reset by hand after each row.
        std::vector<double> acc(static_cast<std::size_t>(n), 0.0);
        std::vector<char> used(static_cast<std::size_t>(n), 0);
        std::vector<int> pattern;
        for (std::size_t r = first; r < end; ++r) {
            const auto i = static_cast<Eigen::Index>(r);
            pattern.clear();
            for (SparseMatrix::InnerIterator ia(a, i); ia; ++ia) {
                const double av = ia.value();
                for (SparseMatrix::InnerIterator ib(b, ia.col()); ib; ++ib) {
                    const int j = static_cast<int>(ib.col());
                    // Marking the column on first touch puts each column in pattern once. A sum
                    // that cancels to zero is still stored.
                    if (!used[j]) {
                        used[j] = 1;
                        pattern.push_back(j);
                    }
                    acc[j] += av * ib.value();
                }
            }
            // Sorting makes the column order ascending and independent of the order in which a's
            // row reaches b's rows.
            std::sort(pattern.begin(), pattern.end());
            auto& cols = row_cols[r];
            auto& vals = row_vals[r];
            cols = pattern;
            vals.reserve(pattern.size());
            for (int j : pattern) {
                vals.push_back(acc[j]);
                // Only touched columns are reset, so clearing costs the row's entry count rather
                // than n.
                acc[j] = 0.0;
                used[j] = 0;
            }
        }
    });

    SparseMatrix c(m, n);
    std::size_t nnz = 0;
    for (const auto& cols : row_cols) nnz += cols.size();
    // This sizes the inner and value arrays to the total count; the constructor already gave outer
    // its m + 1 slots.
    c.resizeNonZeros(static_cast<Eigen::Index>(nnz));
    int* outer = c.outerIndexPtr();
    int* inner = c.innerIndexPtr();
    double* values = c.valuePtr();
    std::size_t at = 0;
    outer[0] = 0;
    for (Eigen::Index i = 0; i < m; ++i) {
        const auto& cols = row_cols[static_cast<std::size_t>(i)];
        const auto& vals = row_vals[static_cast<std::size_t>(i)];
        std::copy(cols.begin(), cols.end(), inner + at);
        std::copy(vals.begin(), vals.end(), values + at);
        at += cols.size();
        // Example: rows with 2, 0 and 3 entries give outer = 0, 2, 2, 5.
        outer[i + 1] = static_cast<int>(at);
    }
    return c;
}

}  // namespace kestrane
