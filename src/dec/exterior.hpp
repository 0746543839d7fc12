// The exterior derivatives of a triangle mesh complex, as signed incidence matrices.
#pragma once

#include "dec/mesh_connectivity.hpp"
#include "dec/sparse.hpp"
#include "dec/triangle_mesh.hpp"

namespace kestrane {

// n_e x n_v: (d0 f)_e = f(hi) - f(lo).
SparseMatrix exterior_d0(const MeshConnectivity& mesh, std::size_t n_vertices);
inline SparseMatrix exterior_d0(const TriangleMesh& mesh) { return exterior_d0(mesh, mesh.n_vertices()); }
// n_t x n_e: the triangle-edge incidence with its relative orientations.
SparseMatrix exterior_d1(const MeshConnectivity& mesh);

}  // namespace kestrane
