// Eigenframe of one vertex of a 2D Q field, for the holonomy defect scan.
#pragma once

#include "geo/holonomy.hpp"

namespace kestrane {

// Orthonormal eigenframe of M = [[q1, q2, 0], [q2, -q1, 0], [0, 0, 0]]: the columns are the
// unit eigenvectors of +|q|, of -|q| and of 0, in this order. Every finite input gives a proper
// rotation whose third column is +z, so that all frames of a field share one orientation and
// the transitions between neighbours are rotations about the same axis. A diagonal M (q2
// negligible against q1) gives coordinate axes, still ordered by eigenvalue; the zero tensor
// gives the identity. A non-finite component gives a frame of NaN.
Frame eigenframe(double q1, double q2);

}  // namespace kestrane
