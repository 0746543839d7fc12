// The scalar Laplacian on vertex fields, star0^-1 d0^T star1 d0: positive semi-definite,
// approximating -div grad, with constants in its null space. Rows are scaled by 1/star0,
// so the matrix is not symmetric; star0 times a row gives the symmetric stiffness.
#pragma once

#include <vector>

#include "dec/sparse.hpp"

namespace kestrane {

struct DecOperators;

// Every product of the assembly (star1 d0, d0^T of that, the inverse mass times the result)
// runs on the OpenMP threads.
SparseMatrix assemble_laplacian(const SparseMatrix& d0, const std::vector<double>& star0,
                                const std::vector<double>& star1);

// laplacian * f. A field whose length is not the vertex count is an internal failure
// ("Matrix index out of bounds.").
std::vector<double> apply_laplacian(const DecOperators& ops, const std::vector<double>& f);
// The same product into `out` (resized), for loops that must not allocate.
void apply_laplacian_into(const SparseMatrix& laplacian, const double* f, std::size_t n,
                          std::vector<double>& out);

}  // namespace kestrane
