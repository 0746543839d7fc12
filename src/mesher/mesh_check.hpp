// Whether a mesh that comes from outside (a pickled state) is one the mesher could have
// built. A confined run trusts its mesh: on contradictory counts, NaN vertices or degenerate
// triangles it would step "successfully" on nonsense, so such a state is refused up front.
#pragma once

#include <optional>
#include <string>

#include "mesher/confined_mesh.hpp"

namespace kestrane {

// The first fault of `mesh` (its TriangleMesh already built from its vertices and
// triangles), or nothing. Checked in order: the quality counts against the arrays, at least
// one triangle, finite vertices, the wall as the first n_boundary (at least three) vertices
// in order, each at its parameter on the curve with a finite unit normal, every triangle
// counter-clockwise with a positive area, and every edge shared by at most two triangles
// running opposite ways along it.
std::optional<std::string> mesh_state_fault(const ConfinedMesh& mesh);

}  // namespace kestrane
