// The wall's sample polygon as a region: the inside test that every stage of the mesher
// uses. A point is inside when a horizontal ray towards increasing x crosses the closed
// polygon an odd number of times; an edge counts when exactly one endpoint lies strictly
// above the point and its crossing abscissa lies strictly to the right.
//
// Edges are bucketed by horizontal bands so a test only looks at the edges that can count
// at its height; the answer is the one a test of every edge would give. Optionally, square
// cells that no edge comes near are classified once by their centre: the ray test gives
// the same answer at every point of a region the polygon does not enter.
#pragma once

#include <cstdint>
#include <cstddef>
#include <vector>

#include "mesher/vec2.hpp"

namespace kestrane {

class Outline {
public:
    explicit Outline(std::vector<Vec2> polygon);

    // Classifies the cells (floor(x / cell), floor(y / cell)) of the polygon's box, so that
    // tests in cells clear of every edge take one look-up.
    void classify_cells(double cell);

    bool contains(Vec2 p) const;
    // True when cell (cx, cy) of the last classify_cells (floor(x / cell), floor(y / cell))
    // was classified wholly outside: contains() is false at every point filed under it.
    bool cell_outside(std::int64_t cx, std::int64_t cy) const;
    double cell() const { return cell_; }
    // The same answer by testing every edge; kept for tests of the banded search.
    bool contains_by_full_scan(Vec2 p) const;

    const std::vector<Vec2>& polygon() const { return polygon_; }

private:
    bool contains_by_bands(Vec2 p) const;
    bool edge_counts(std::size_t k, Vec2 p) const;
    std::size_t band_of(double y) const;

    std::vector<Vec2> polygon_;
    double y_lo_ = 0.0;
    double band_height_ = 1.0;
    std::size_t bands_ = 0;
    std::vector<std::size_t> band_start_;  // edges of band b: band_edges_[band_start_[b] .. band_start_[b+1])
    std::vector<std::uint32_t> band_edges_;

    enum : std::uint8_t { kMixed = 0, kInside = 1, kOutside = 2 };
    double cell_ = 0.0;
    std::int64_t cell_x0_ = 0, cell_y0_ = 0, cells_x_ = 0, cells_y_ = 0;
    std::vector<std::uint8_t> cell_state_;
};

}  // namespace kestrane
