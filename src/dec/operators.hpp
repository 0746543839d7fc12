// The assembled operator set of a mesh: built once per confined run, read-only afterwards.
#pragma once

#include <array>
#include <vector>

#include "core/result.hpp"
#include "dec/dec_error.hpp"
#include "dec/sparse.hpp"
#include "dec/triangle_mesh.hpp"

namespace kestrane {

struct DecOperators {
    SparseMatrix laplacian;                          // n_v x n_v
    std::array<SparseMatrix, 2> exterior_derivatives;  // d0 (n_e x n_v), d1 (n_t x n_e)
    std::array<std::vector<double>, 3> hodge_stars;  // diagonals of star0, star1, star2
    std::vector<double> star0;                       // copy of the star0 diagonal
    std::vector<double> star1;                       // copy of the star1 diagonal

    const SparseMatrix& d0() const { return exterior_derivatives[0]; }
    const SparseMatrix& d1() const { return exterior_derivatives[1]; }
    // The inverse of star k (0, 1 or 2): 1/s where |s| > 1e-30, else 0.
    std::vector<double> inverse_star(int k) const;
};

// Exterior derivatives, then Hodge stars, then the Laplacian. On a mesh the complex
// accepted this does not fail; the error type is the layer's vocabulary.
Result<DecOperators, DecError> assemble_operators(const TriangleMesh& mesh);

}  // namespace kestrane
