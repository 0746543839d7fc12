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

// The first axis of that frame, (cos, sin) of the director angle: a finite eigenframe is the
// rotation about +z with columns (c, s, 0), (-s, c, 0), (0, 0, 1), bit for bit. A non-finite
// component gives (NaN, NaN).
struct DirectorAxis {
    double c = 1.0;
    double s = 0.0;
};
DirectorAxis director_axis(double q1, double q2);

}  // namespace kestrane
