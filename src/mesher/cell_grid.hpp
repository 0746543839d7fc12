// Points filed by square cells (floor(x / cell), floor(y / cell)), for queries that only
// need the points in a block of cells around a location. Cells cover a fixed box given
// up front; every inserted point must lie in it. The heads live in a flat array when the
// box has a moderate number of cells and in a hash map otherwise.
#pragma once

#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "mesher/vec2.hpp"

namespace kestrane {

class CellGrid {
public:
    static constexpr std::uint32_t kNone = UINT32_MAX;

    CellGrid(double cell, Vec2 box_lo, Vec2 box_hi);

    double cell() const { return cell_; }
    // Files item `id` (below kNone) at `p`, which must lie in the box.
    void insert(Vec2 p, std::uint32_t id);

    // Calls f(id) for each item in the cells within `reach` cells of p's cell, both ways.
    template <class F>
    void for_each_near(Vec2 p, std::int64_t reach, F&& f) const {
        std::int64_t cx0, cx1, cy0, cy1;
        if (!window(p, reach, cx0, cx1, cy0, cy1)) return;
        for (std::int64_t cy = cy0; cy <= cy1; ++cy) {
            for (std::int64_t cx = cx0; cx <= cx1; ++cx) {
                for (std::uint32_t id = head(cx, cy); id != kNone; id = next_[id]) f(id);
            }
        }
    }

    // True when pred(id) holds for an item in the cells within `reach` cells of p's cell;
    // stops at the first.
    template <class F>
    bool any_near(Vec2 p, std::int64_t reach, F&& pred) const {
        std::int64_t cx0, cx1, cy0, cy1;
        if (!window(p, reach, cx0, cx1, cy0, cy1)) return false;
        for (std::int64_t cy = cy0; cy <= cy1; ++cy) {
            for (std::int64_t cx = cx0; cx <= cx1; ++cx) {
                for (std::uint32_t id = head(cx, cy); id != kNone; id = next_[id]) {
                    if (pred(id)) return true;
                }
            }
        }
        return false;
    }

    // The cell coordinates of p, clamped to the box's cells widened by `margin`.
    void cell_of(Vec2 p, std::int64_t margin, std::int64_t& cx, std::int64_t& cy) const;
    std::int64_t x_cells() const { return nx_; }
    std::int64_t y_cells() const { return ny_; }
    std::int64_t first_x() const { return x0_; }
    std::int64_t first_y() const { return y0_; }

private:
    bool window(Vec2 p, std::int64_t reach, std::int64_t& cx0, std::int64_t& cx1, std::int64_t& cy0,
                std::int64_t& cy1) const;
    std::uint32_t head(std::int64_t cx, std::int64_t cy) const;

    double cell_;
    std::int64_t x0_ = 0, y0_ = 0;  // first cell of the box
    std::int64_t nx_ = 0, ny_ = 0;  // cells across and down
    bool dense_ = true;
    std::vector<std::uint32_t> dense_heads_;
    std::unordered_map<std::uint64_t, std::uint32_t> sparse_heads_;
    std::vector<std::uint32_t> next_;  // per item: the next item of its cell
};

}  // namespace kestrane
