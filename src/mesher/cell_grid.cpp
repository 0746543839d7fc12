/*
 * Files points into per-cell singly linked lists: each cell holds the id of its newest item and
 * next_ chains each item to the one filed before it in the same cell. The constructor fixes the
 * box's cells and picks a flat head array or a hash map; insert prepends to a cell's list, and
 * window and head let the header's scans walk only cells inside the box. Cell coordinates are
 * absolute, floor(x / cell); x0_ and y0_ turn them into box-local ones.
 */
#include "mesher/cell_grid.hpp"

#include <algorithm>
#include <stdexcept>

#include "core/error.hpp"

namespace kestrane {

namespace {

// Cell coordinate of a value, clamped in floating point first so that far-away or
// non-finite values cannot overflow the conversion.
std::int64_t cell_coordinate(double value, double cell, std::int64_t lo, std::int64_t hi) {
    const double c = std::floor(value / cell);
    // A NaN also fails this test and lands on lo.
    if (!(c >= static_cast<double>(lo))) return lo;
    if (c >= static_cast<double>(hi)) return hi;
    return static_cast<std::int64_t>(c);
}

// Enough cells for any mesh that fits in memory; past it the heads go to a hash map.
constexpr double kDenseCellLimit = 1u << 24;

}  // namespace

CellGrid::CellGrid(double cell, Vec2 box_lo, Vec2 box_hi) : cell_(cell) {
    const double fx0 = std::floor(box_lo.x / cell), fx1 = std::floor(box_hi.x / cell);
    const double fy0 = std::floor(box_lo.y / cell), fy1 = std::floor(box_hi.y / cell);
    const double limit = 4e18;  // keeps every cell coordinate and difference inside int64
    if (!(std::fabs(fx0) < limit && std::fabs(fx1) < limit && std::fabs(fy0) < limit && std::fabs(fy1) < limit)) {
        throw std::length_error("mesh box too large for its cell size");
    }
    x0_ = static_cast<std::int64_t>(fx0);
    y0_ = static_cast<std::int64_t>(fy0);
    // Example: x from 0 to 10 with cell 3 gives fx0 = 0 and fx1 = 3, so nx_ = 4 cells.
    nx_ = static_cast<std::int64_t>(fx1) - x0_ + 1;
    ny_ = static_cast<std::int64_t>(fy1) - y0_ + 1;
    // Keeps the hash keys of the sparse layout unique.
    if (nx_ > (std::int64_t{1} << 32) || ny_ > (std::int64_t{1} << 32)) {
        throw std::length_error("mesh box too large for its cell size");
    }
    // The test runs in double so that the product of two counts up to 2^32 cannot overflow.
    dense_ = static_cast<double>(nx_) * static_cast<double>(ny_) <= kDenseCellLimit;
    if (dense_) dense_heads_.assign(static_cast<std::size_t>(nx_ * ny_), kNone);
}

void CellGrid::cell_of(Vec2 p, std::int64_t margin, std::int64_t& cx, std::int64_t& cy) const {
    cx = cell_coordinate(p.x, cell_, x0_ - margin, x0_ + nx_ - 1 + margin);
    cy = cell_coordinate(p.y, cell_, y0_ - margin, y0_ + ny_ - 1 + margin);
}

void CellGrid::insert(Vec2 p, std::uint32_t id) {
    const double fx = std::floor(p.x / cell_);
    const double fy = std::floor(p.y / cell_);
    // A NaN coordinate fails this test too and is reported.
    if (!(fx >= static_cast<double>(x0_) && fx < static_cast<double>(x0_ + nx_) && fy >= static_cast<double>(y0_) &&
          fy < static_cast<double>(y0_ + ny_))) {
        internal_failure("mesh point outside the cell grid's box");
    }
    const std::int64_t cx = static_cast<std::int64_t>(fx) - x0_;
    const std::int64_t cy = static_cast<std::int64_t>(fy) - y0_;
    // next_ grows to cover the id, so ids need not be dense; slots of ids never filed stay kNone.
    if (id >= next_.size()) next_.resize(static_cast<std::size_t>(id) + 1, kNone);
    std::uint32_t* slot;
    if (dense_) {
        slot = &dense_heads_[static_cast<std::size_t>(cy * nx_ + cx)];
    } else {
        // A cell seen for the first time gets an empty (kNone) head.
        auto [it, fresh] = sparse_heads_.try_emplace(static_cast<std::uint64_t>(cy) * static_cast<std::uint64_t>(nx_) +
                                                          static_cast<std::uint64_t>(cx),
                                                      kNone);
        slot = &it->second;
    }
    // Prepend: the new item points at the old head and becomes the head.
    next_[id] = *slot;
    *slot = id;
}

bool CellGrid::window(Vec2 p, std::int64_t reach, std::int64_t& cx0, std::int64_t& cx1, std::int64_t& cy0,
                      std::int64_t& cy1) const {
    // Non-finite points lie in no cell, and the scans then visit nothing.
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    std::int64_t cx, cy;
    // The margin reach + 1 keeps a far-away point out of reach of the box instead of pulling it
    // onto edge cells: far to the right, cx = x0_ + nx_ + reach, so cx0 = x0_ + nx_ exceeds cx1
    // and the window is empty.
    cell_of(p, reach + 1, cx, cy);
    cx0 = std::max(cx - reach, x0_);
    cx1 = std::min(cx + reach, x0_ + nx_ - 1);
    cy0 = std::max(cy - reach, y0_);
    cy1 = std::min(cy + reach, y0_ + ny_ - 1);
    return cx0 <= cx1 && cy0 <= cy1;
}

// cx and cy must lie in the box's cells, as window ensures; a cell with no hash-map entry is
// empty.
std::uint32_t CellGrid::head(std::int64_t cx, std::int64_t cy) const {
    const std::int64_t lx = cx - x0_;
    const std::int64_t ly = cy - y0_;
    if (dense_) return dense_heads_[static_cast<std::size_t>(ly * nx_ + lx)];
    const auto it =
        sparse_heads_.find(static_cast<std::uint64_t>(ly) * static_cast<std::uint64_t>(nx_) + static_cast<std::uint64_t>(lx));
    return it == sparse_heads_.end() ? kNone : it->second;
}

}  // namespace kestrane
