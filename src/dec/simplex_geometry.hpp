// Geometry of the simplices of a triangle mesh. Every quantity is formed from the edge
// vectors taken from the simplex's first vertex.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace kestrane {

using Point2 = std::array<double, 2>;

// Volume of a k-simplex from its k edge vectors (each of dimension `dim`, row-major):
// sqrt(|det G|) / k! with G the Gram matrix. Determinants up to size 3 are written out;
// larger ones use pivoted elimination (0 once a pivot falls below 1e-30).
double simplex_volume(const std::vector<double>& edge_vectors, std::size_t k, std::size_t dim);

double triangle_area(const Point2& p0, const Point2& p1, const Point2& p2);
double edge_length(const Point2& a, const Point2& b);
// Solves G lambda = (e1.e1, e2.e2) / 2; a degenerate triangle (pivot below 1e-30) gives
// its centroid instead.
Point2 circumcentre(const Point2& p0, const Point2& p1, const Point2& p2);

}  // namespace kestrane
