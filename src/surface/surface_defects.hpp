// Disclinations of a nematic on a closed surface, read from holonomy: round each triangle the
// director's turn relative to parallel transport, plus the triangle's curvature share. Each
// triangle's charge is a whole number of half units, and the charges of all triangles add up
// to the Euler characteristic for every field (a field vanishing at a vertex included), since
// the turns cancel edge by edge and the curvature shares add up to 2 pi chi.
#pragma once

#include <cstdint>
#include <vector>

#include "surface/surface_domain.hpp"

namespace kestrane {

// Per triangle, its charge in half units.
std::vector<std::int64_t> triangle_charges(const SurfaceDomain& domain, const std::vector<Complex>& q);

struct SurfaceDefect {
    Point3 position;     // the triangle's centroid
    std::int64_t charge;  // half units
    std::size_t triangle;
};

// The triangles with a nonzero charge, in triangle order.
std::vector<SurfaceDefect> surface_defects(const SurfaceDomain& domain, const std::vector<Complex>& q);

}  // namespace kestrane
