// The exterior derivatives of a triangle mesh complex, as signed incidence matrices.
#pragma once

#include "dec/sparse.hpp"
#include "dec/triangle_mesh.hpp"

namespace kestrane {

// n_e x n_v: (d0 f)_e = f(hi) - f(lo).
SparseMatrix exterior_d0(const TriangleMesh& mesh);
// n_t x n_e: the triangle-edge incidence with its relative orientations.
SparseMatrix exterior_d1(const TriangleMesh& mesh);

}  // namespace kestrane
