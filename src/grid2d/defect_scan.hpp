// Holonomy defect scan of a 2D Q field: the eigenframe of Q is carried round every grid
// plaquette, and a plaquette whose holonomy turns by more than a threshold holds a defect.
#pragma once

#include <cstdint>
#include <vector>

#include "core/field2d.hpp"
#include "geo/holonomy.hpp"

namespace kestrane {

struct Detection {
    std::uint64_t i = 0;  // first corner of the plaquette (i, j), (i+1, j), (i+1, j+1), (i, j+1),
                          // indices modulo the grid
    std::uint64_t j = 0;
    Mat3 holonomy{};
    double angle = 0.0;  // radians, in [0, pi]
    int charge_sign = 0; // +1 or -1
    double dx = 1.0;     // the scanned field's spacing: the plaquette's centre is at
                         // ((i + 1/2) dx, (j + 1/2) dx)
};

// Every plaquette (i, j) of the periodic grid, the ones closing across the seams included
// (corners taken modulo nx and ny), i outer, whose holonomy angle is strictly greater than
// `threshold`. A plaquette with a non-finite corner has a NaN angle and is never reported; a
// grid narrower than two vertices in either direction has no plaquettes.
std::vector<Detection> scan_defects(const QField2D& q, double threshold);

struct DefectCounts {
    std::uint64_t n_defects = 0;
    std::uint64_t n_plus = 0;
    std::uint64_t n_minus = 0;
};

// The same scan, counted instead of listed: a disordered field can hold a detection in every
// third plaquette, and the statistics need none of them individually.
DefectCounts count_defects(const QField2D& q, double threshold);

}  // namespace kestrane
