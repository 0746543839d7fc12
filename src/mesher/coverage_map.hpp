// Fine squares of the mesher's box known to be crowded: every point of such a square lies
// closer than 0.85 of the target size to some accepted point, so a candidate falling in it
// is rejected without a look at the outline, the size field or the neighbours. The answer
// is the one the full test would give; the map only saves the work, which matters once
// dart throwing nears saturation and almost every attempt misses. Squares wholly outside the
// wall are marked too, once, for the same reason.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mesher/outline.hpp"
#include "mesher/size_field.hpp"

namespace kestrane {

class CoverageMap {
public:
    // Squares of a sixth of a cell on a side over the box [lo, hi]; `cell` is the size field's cell.
    CoverageMap(const SizeField& size, double cell, double h_bulk, Vec2 lo, Vec2 hi);

    bool covered(Vec2 c) const {
        if (bits_.empty()) return false;
        const double fx = std::floor(c.x / side_) - x0_;
        const double fy = std::floor(c.y / side_) - y0_;
        if (!(fx >= 0.0 && fy >= 0.0 && fx < static_cast<double>(nx_) && fy < static_cast<double>(ny_))) return false;
        const std::size_t k = static_cast<std::size_t>(fy) * static_cast<std::size_t>(nx_) + static_cast<std::size_t>(fx);
        return (bits_[k >> 6] >> (k & 63)) & 1u;
    }

    // covered() of the n candidates (xs[i], ys[i]) at once, into out[0 .. n).
    void screen(const double* xs, const double* ys, std::size_t n, std::uint8_t* out);

    // Marks the squares that the accepted point p now crowds.
    void add(Vec2 p);

    // Marks every square whose points (widened past rounding) all lie in cells that `outline`
    // classified wholly outside, on this map's cell: the inside test rejects them there.
    void mark_outside(const Outline& outline);

private:
    double square_floor(std::int64_t sx, std::int64_t sy) const;

    const SizeField& size_;
    double cell_, side_, reach_;
    double x0_ = 0.0, y0_ = 0.0;  // first square, in square units
    std::int64_t nx_ = 0, ny_ = 0;
    std::vector<std::uint64_t> bits_;  // one bit per square: packed so the map stays in cache
    // The size-field cells a square's points (widened past rounding) can be filed under: columns
    // cells_x_[2 sx] .. cells_x_[2 sx + 1], rows likewise; and the size's floor in each cell
    // from the first of them, cell_floor_ (row by row, floor_width_ a row).
    std::vector<std::int64_t> cells_x_, cells_y_;
    std::vector<double> cell_floor_;
    std::int64_t floor_cx0_ = 0, floor_cy0_ = 0, floor_width_ = 0;
    std::vector<double> squares_;  // screen()'s working space
};

}  // namespace kestrane
