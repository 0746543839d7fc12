// Point-defect detectors for a 2D Q-tensor field on a rectangular grid.
//
// Both take Qxx and Qxy per cell (entry i * ny + j for cell (i, j)) and a mask of 0/1
// bytes marking the cells inside the domain, and report each defect as a triple in
// grid-index units with the charge in half units (+1 for +1/2, -1 for -1/2).
// An array holding fewer than nx * ny entries is an internal failure.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/defect_triple.hpp"

namespace kestrane {

// Marks cells whose saddle-splay density s = dy Qxx * dx Qxy - dy Qxy * dx Qxx, from
// undivided periodic central differences, exceeds `threshold` in magnitude (strictly).
// `threshold` is on the scale of the field's squared gradients, not an angle. Positive
// density is a -1/2 core, negative a +1/2 core; positions are whole-cell centroids of
// each cluster. Cells outside the mask are not evaluated but their values are still read
// as neighbours.
std::vector<DefectTriple> braid_detect_defects(std::span<const double> qxx,
                                               std::span<const double> qxy, std::uint64_t nx,
                                               std::uint64_t ny, double threshold,
                                               std::span<const std::uint8_t> mask);

// Sums the wrapped director increments round each grid plaquette (no plaquette crosses
// the periodic seam) and reports clusters of plaquettes with non-zero winding at the
// centroid of their plaquette centres. A plaquette is read only where all four corners
// are in the mask. No threshold is needed.
std::vector<DefectTriple> braid_detect_defects_winding(std::span<const double> qxx,
                                                       std::span<const double> qxy,
                                                       std::uint64_t nx, std::uint64_t ny,
                                                       std::span<const std::uint8_t> mask);

}  // namespace kestrane
