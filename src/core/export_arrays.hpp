// Per-vertex arrays as file formats for 3D viewers want them: full 3x3 tensors, unit
// directors, and grid records reordered with x varying fastest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/field3d.hpp"

namespace kestrane {

// The nine entries of each vertex's tensor, row by row (q33 = -(q11 + q22)).
std::vector<double> full_tensors(const QField3D& q);

// The unit eigenvector of each vertex's largest eigenvalue, three numbers a vertex, signed so
// that its largest component in magnitude is positive (a director has no sign of its own).
// NaN for a tensor with a non-finite entry.
std::vector<double> directors(const QField3D& q);

// The planar tensor [[qxx, qxy], [qxy, -qxx]] of each vertex as nine entries of a 3x3 tensor
// with a zero third row and column.
std::vector<double> planar_full_tensors(const std::vector<double>& qxx,
                                        const std::vector<double>& qxy);

// (cos t, sin t, 0) with t = atan2(qxy, qxx) / 2: the director of a planar tensor.
std::vector<double> planar_directors(const std::vector<double>& qxx,
                                     const std::vector<double>& qxy);

// Records of `width` numbers stored with z fastest (index (i ny + j) nz + l), reordered so
// that x varies fastest (index (l ny + j) nx + i).
std::vector<double> x_fastest(const std::vector<double>& values, std::uint64_t nx,
                              std::uint64_t ny, std::uint64_t nz, std::size_t width);

}  // namespace kestrane
