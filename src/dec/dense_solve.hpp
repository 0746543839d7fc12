// Small dense systems solved in place by Gaussian elimination with partial pivoting.
#pragma once

#include <cstddef>

namespace kestrane {

// Solves the n x n system `a x = b` (a row-major, overwritten; b overwritten with x).
// Returns false, leaving b unspecified, when a pivot's magnitude falls below `pivot_floor`.
bool solve_pivoted(double* a, double* b, std::size_t n, double pivot_floor);

// Determinant of the n x n row-major matrix `a` (overwritten) by the same elimination;
// 0 when a pivot's magnitude falls below `pivot_floor`.
double determinant_pivoted(double* a, std::size_t n, double pivot_floor);

}  // namespace kestrane
