/*
 * Assembles the vertex Laplacian from d0 and the star diagonals as three sparse products, then
 * applies it to a field by walking the compressed row arrays directly, with no Eigen expression.
 */
#include "dec/laplace.hpp"

#include "core/error.hpp"
#include "dec/hodge.hpp"
#include "dec/operators.hpp"

namespace kestrane {

SparseMatrix assemble_laplacian(const SparseMatrix& d0, const std::vector<double>& star0,
                                const std::vector<double>& star1) {
    // star1 entries of magnitude at most 1e-30 are dropped, so such edges couple nothing.
    const SparseMatrix s1 = filtered_diagonal(star1);
    const SparseMatrix x = parallel_product(s1, d0);
    const SparseMatrix d0t = d0.transpose();
    const SparseMatrix y = parallel_product(d0t, x);
    // A vertex whose star0 is zero gets a zero inverse, so its Laplacian row is empty.
    const SparseMatrix z = filtered_diagonal(inverse_star(star0));
    SparseMatrix laplacian = parallel_product(z, y);
    return laplacian;
}

void apply_laplacian_into(const SparseMatrix& laplacian, const double* f, std::size_t n,
                          std::vector<double>& out) {
    // The field length must equal the column count, since f is indexed by the column numbers of
    // the stored entries.
    if (n != static_cast<std::size_t>(laplacian.cols())) internal_failure("Matrix index out of bounds.");
    const auto rows = static_cast<std::size_t>(laplacian.rows());
    out.assign(rows, 0.0);
    const int* outer = laplacian.outerIndexPtr();
    const int* inner = laplacian.innerIndexPtr();
    const double* values = laplacian.valuePtr();
    for (std::size_t i = 0; i < rows; ++i) {
        double s = 0.0;
        // In row-major storage, entries outer[i] to outer[i+1]-1 belong to row i, and inner holds
        // their columns.
        for (int k = outer[i]; k < outer[i + 1]; ++k) s += values[k] * f[inner[k]];
        out[i] = s;
    }
}

std::vector<double> apply_laplacian(const DecOperators& ops, const std::vector<double>& f) {
    std::vector<double> out;
    apply_laplacian_into(ops.laplacian, f.data(), f.size(), out);
    return out;
}

}  // namespace kestrane
