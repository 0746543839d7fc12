// Delaunay triangulation by incremental insertion (Bowyer-Watson) inside a super-triangle.
//
// Points go in a serpentine sweep of horizontal rows. For each point, the triangles whose
// circumcircle strictly contains it (its cavity) are removed, each by moving the last
// triangle of the list into its slot, in decreasing index order, and the cavity's outline
// edges are joined to the point in the order the outline was collected. The triangle list
// that results, order included, is fixed by these rules; the edge numbering of the mesh
// downstream depends on it.
//
// The cavity is found by walking from the last triangle made to the one containing the
// point and growing over triangle adjacency, then taken in increasing list position, which
// is the order a scan of the whole list would find it in. The scan itself is kept as a
// reference (`CavitySearch::Scan`), quadratic in the number of points.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/interrupt.hpp"
#include "mesher/outline.hpp"

namespace kestrane {

enum class CavitySearch { Walk, Scan };

using Triangle = std::array<std::size_t, 3>;

// The raw insertion result over points[0..n) plus the super-triangle's corners n, n+1,
// n+2: every triangle, super-triangle corners included, in list order.
std::vector<Triangle> bowyer_watson(const std::vector<Vec2>& points, CavitySearch search, InterruptPoll& poll);

// The mesher's triangulation: the raw result without triangles touching the super-triangle,
// then only those whose centroid lies inside the outline, each turned counter-clockwise.
std::vector<Triangle> triangulate_inside(const std::vector<Vec2>& points, const Outline& outline,
                                         CavitySearch search, InterruptPoll& poll);

}  // namespace kestrane
