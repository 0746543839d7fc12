// The mesh of a confined run and everything derived from the mesh alone, built once and
// shared read-only (through a shared_ptr to const) by the Q-tensor solver, the Poisson and
// Stokes solvers and the run, so that no solver keeps a copy of its own.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "core/result.hpp"
#include "dec/dec_error.hpp"
#include "dec/operators.hpp"
#include "dec/triangle_mesh.hpp"
#include "mesher/confined_mesh.hpp"

namespace kestrane {

struct ConfinedDomain {
    ConfinedMesh mesh;       // the complex, the wall samples and their normals, the curve, quality
    DecOperators operators;  // star0 is the lumped mass of every solver
    // Rows of the Laplacian times star0: the symmetric d0^T star1 d0 (an empty row where
    // star0 is zero).
    SparseMatrix stiffness;
    std::vector<double> laplacian_diagonal;  // 0 where the entry is absent
    std::vector<double> local_size;          // shortest incident edge; +inf in no triangle
    // For each vertex, the ascending list of the other vertices sharing a triangle with it.
    std::vector<std::size_t> neighbour_offsets;
    std::vector<std::size_t> neighbour_list;

    const TriangleMesh& complex() const { return mesh.mesh; }
    const std::vector<double>& mass() const { return operators.star0; }
    std::size_t n_vertices() const { return mesh.mesh.n_vertices(); }
    std::size_t n_boundary() const { return mesh.n_boundary(); }
    std::span<const std::size_t> neighbours(std::size_t v) const {
        return {neighbour_list.data() + neighbour_offsets[v], neighbour_offsets[v + 1] - neighbour_offsets[v]};
    }
};

using SharedDomain = std::shared_ptr<const ConfinedDomain>;

// Assembles the operators and the derived data. Fails only if the operator assembly does.
// The wall samples are the mesh's first n_boundary vertices, so the mesh must have at least
// that many (an internal failure otherwise).
Result<SharedDomain, DecError> make_domain(ConfinedMesh mesh);

// Shortest incident edge per vertex; +inf for a vertex in no triangle.
std::vector<double> local_element_sizes(const TriangleMesh& mesh);

}  // namespace kestrane
