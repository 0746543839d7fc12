// The mesher's target element size: small near the wall where its samples are close,
// growing linearly with distance from the wall at slope grade - 1, capped at h_bulk:
//   size(p) = clamp(min(h_bulk, min_i (s_i + gamma |p - b_i|)), h_min / 4, h_bulk),
// the inner minimum over the wall samples b_i (spacing s_i to the nearer neighbour) in the
// grid cells within ceil(reach / cell) + 1 cells of p's cell.
//
// Each cell keeps, from the samples its window holds, only those that can still give the
// minimum for some point of the cell: a sample that is at least h_bulk everywhere in the
// cell, or never below another sample there, cannot change the value. Most cells keep none
// or a handful, so a query looks at a few samples rather than the whole window.
#pragma once

#include <cstdint>
#include <vector>

#include "mesher/cell_grid.hpp"

namespace kestrane {

class SizeField {
public:
    SizeField(const std::vector<Vec2>& samples, double h_bulk, double h_min, double grade);
    double operator()(Vec2 p) const;
    // The same value from every sample of the window, for tests of the pruning.
    double by_full_window(Vec2 p) const;
    // A value the size never falls below at points filed under cell (cx, cy); h_min / 4
    // where nothing better is known.
    double floor_in_cell(std::int64_t cx, std::int64_t cy) const;

private:
    void prune_cells();
    double term(std::uint32_t i, Vec2 p) const { return s_[i] + gamma_ * distance(p, b_[i]); }

    std::vector<Vec2> b_;
    std::vector<double> s_;
    double h_bulk_, h_lo_, gamma_;
    std::int64_t reach_;
    CellGrid grid_;
    std::vector<std::int64_t> sample_cx_, sample_cy_;
    // Per cell of the box (when the box has few enough cells): its kept samples are
    // kept_[kept_start_[c] .. kept_start_[c + 1]).
    std::vector<std::uint32_t> kept_start_;
    std::vector<std::uint32_t> kept_;
    std::vector<double> cell_floor_;
};

}  // namespace kestrane
