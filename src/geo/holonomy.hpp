// Parallel transport of orthonormal frames round a closed loop.
//
// A frame is a 3x3 orthonormal matrix stored row-major whose COLUMNS are the frame axes:
// F[r * 3 + c] is component r of axis c. Eigenframes of a nematic tensor carry no sign on
// their axes, so every step of the loop first flips the axes of the next frame to agree with
// the current one as well as a proper rotation allows, then records the rotation between them.
#pragma once

#include <array>
#include <span>

namespace kestrane {

using Mat3 = std::array<double, 9>;   // row-major: M[r * 3 + c]
using Frame = std::array<double, 9>;  // row-major, columns are the axes

// b with its columns multiplied by the sign pattern, among (+,+,+), (-,-,+), (-,+,-), (+,-,-),
// that best matches a (largest sum of signed column dot products; the first pattern wins
// ties, and a NaN score never wins).
Frame align_frame(const Frame& a, const Frame& b);

// T = a^T * b_aligned: T[r * 3 + s] is the dot product of column r of a and column s of b.
Mat3 transition(const Frame& a, const Frame& b_aligned);

// Product of the transitions F0->F1, F1->F2, ..., F(n-1)->F0, each later frame aligned to
// the one before it as already aligned (the alignment is chained round the loop, the closing
// step included). Needs at least two frames.
Mat3 loop_holonomy(std::span<const Frame> frames);

// Rotation angle in [0, pi] of a rotation matrix, from its trace. NaN entries give NaN.
double holonomy_angle(const Mat3& h);

Mat3 mat3_mul(const Mat3& a, const Mat3& b);

}  // namespace kestrane
