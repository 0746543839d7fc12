// The sparse matrix type of the operator layer and the products the assembly needs.
#pragma once

#include <Eigen/SparseCore>
#include <vector>

namespace kestrane {

// Compressed rows: a matrix-vector product walks one row per output entry.
using SparseMatrix = Eigen::SparseMatrix<double, Eigen::RowMajor>;

// A diagonal matrix from `diag`, keeping only the entries with magnitude above 1e-30.
SparseMatrix filtered_diagonal(const std::vector<double>& diag);

// a * b, rows spread over the OpenMP threads. Each row of the result is accumulated in the
// order of a's row and sorted by column, so the result does not depend on the thread count.
SparseMatrix parallel_product(const SparseMatrix& a, const SparseMatrix& b);

}  // namespace kestrane
