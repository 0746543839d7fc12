// Eigen-decomposition of a symmetric 3x3 matrix (row-major; the matrix must be symmetric).
#pragma once

#include <array>

namespace kestrane {

// Eigenvalues in ascending order, accurate to machine precision for well-conditioned input.
// A matrix with a NaN or infinite entry gives three NaN.
std::array<double, 3> sym_eigenvalues3(const std::array<double, 9>& m);

// Eigenvalues sorted largest first, and the unit eigenvectors as the columns of `vectors`
// (row-major) in the same order. A non-finite matrix gives NaN everywhere.
struct SymEigen3 {
    std::array<double, 3> values;
    std::array<double, 9> vectors;
};
SymEigen3 sym_eigen3(const std::array<double, 9>& m);

}  // namespace kestrane
