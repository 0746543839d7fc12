/*
 * Answers point-in-polygon queries for the wall polygon by the crossing-parity rule, with two
 * speed-ups that give the same answers. The constructor files each edge index under every
 * horizontal band its y-range meets, in one compressed array, so contains_by_bands tests only one
 * band's edges. A later classify_cells may lay a square grid over the polygon's box and label each
 * cell that no edge reaches as inside or outside once. contains tries that grid first and falls
 * back to the bands for cells an edge touches, for points off the grid, or when no grid was built.
 * A polygon with no finite height is tested by scanning every edge.
 */
#include "mesher/outline.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kestrane {

Outline::Outline(std::vector<Vec2> polygon) : polygon_(std::move(polygon)) {
    const std::size_t n = polygon_.size();
    if (n == 0) return;
    // Edge indices are stored as 32-bit values in band_edges_, so a longer polygon cannot be
    // indexed.
    if (n > UINT32_MAX) throw std::length_error("wall polygon too long");
    double lo = polygon_[0].y;
    double hi = polygon_[0].y;
    for (const Vec2& p : polygon_) {
        lo = std::min(lo, p.y);
        hi = std::max(hi, p.y);
    }
    // Without a finite height there is nothing to band: every test scans all edges.
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo)) return;
    y_lo_ = lo;
    // There is one band per edge; for example, heights 0 to 10 over 5 edges give bands of height
    // 2.
    bands_ = n;
    band_height_ = (hi - lo) / static_cast<double>(bands_);
    // The height divided by n can underflow to zero for a tiny span; bands_ is reset to 0 so that
    // tests fall back to the full scan.
    if (!(band_height_ > 0.0)) {
        bands_ = 0;
        return;
    }
    // Counting pass, then filling pass (compressed rows).
    std::vector<std::size_t> count(bands_ + 1, 0);
    auto range = [&](std::size_t k) {
        const Vec2 a = polygon_[k];
        const Vec2 b = polygon_[(k + 1) % n];
        return std::pair{band_of(std::min(a.y, b.y)), band_of(std::max(a.y, b.y))};
    };
    for (std::size_t k = 0; k < n; ++k) {
        const auto [first, last] = range(k);
        // An edge is filed under every band from its lowest to its highest y, inclusive. The
        // counts are shifted up by one so that the prefix sum below yields each band's start
        // offset directly.
        for (std::size_t b = first; b <= last; ++b) ++count[b + 1];
    }
    band_start_.assign(bands_ + 1, 0);
    for (std::size_t b = 0; b < bands_; ++b) band_start_[b + 1] = band_start_[b] + count[b + 1];
    band_edges_.resize(band_start_[bands_]);
    // fill[b] is the next free slot of band b and starts at that band's offset.
    std::vector<std::size_t> fill(band_start_.begin(), band_start_.end() - 1);
    for (std::size_t k = 0; k < n; ++k) {
        const auto [first, last] = range(k);
        for (std::size_t b = first; b <= last; ++b) band_edges_[fill[b]++] = static_cast<std::uint32_t>(k);
    }
}

// Monotone in y, so an edge whose y-range holds y is always filed under y's band.
std::size_t Outline::band_of(double y) const {
    const double b = std::floor((y - y_lo_) / band_height_);
    // A NaN or below-range quotient goes to band 0.
    if (!(b >= 0.0)) return 0;
    // The top of the range lands past the last band; for example, y=10 with height 2 gives 5,
    // which is clamped to band 4.
    if (b >= static_cast<double>(bands_ - 1)) return bands_ - 1;
    return static_cast<std::size_t>(b);
}

bool Outline::edge_counts(std::size_t k, Vec2 p) const {
    const Vec2 a = polygon_[k];
    const Vec2 b = polygon_[(k + 1) % polygon_.size()];
    // An edge counts only when exactly one endpoint is strictly above p, so horizontal edges never
    // count and the division below never has b.y equal to a.y.
    if ((a.y > p.y) == (b.y > p.y)) return false;
    const double crossing = a.x + (b.x - a.x) * (p.y - a.y) / (b.y - a.y);
    return crossing > p.x;
}

void Outline::classify_cells(double cell) {
    // The grid is cleared first, so any early return leaves contains() on the bands alone.
    cell_state_.clear();
    const std::size_t n = polygon_.size();
    if (n == 0 || bands_ == 0 || !(cell > 0.0)) return;
    Vec2 lo = polygon_[0], hi = polygon_[0];
    for (const Vec2& p : polygon_) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
    }
    const double fx0 = std::floor(lo.x / cell), fx1 = std::floor(hi.x / cell);
    const double fy0 = std::floor(lo.y / cell), fy1 = std::floor(hi.y / cell);
    if (!std::isfinite(fx0) || !std::isfinite(fx1) || !std::isfinite(fy0) || !std::isfinite(fy1)) return;
    const double count = (fx1 - fx0 + 1.0) * (fy1 - fy0 + 1.0);
    // No grid is built past 2^22 cells; a NaN count also fails this test.
    if (!(count <= double(1u << 22))) return;
    cell_ = cell;
    cell_x0_ = static_cast<std::int64_t>(fx0);
    cell_y0_ = static_cast<std::int64_t>(fy0);
    cells_x_ = static_cast<std::int64_t>(fx1 - fx0) + 1;
    cells_y_ = static_cast<std::int64_t>(fy1 - fy0) + 1;
    std::vector<std::uint8_t> state(static_cast<std::size_t>(cells_x_ * cells_y_), kOutside);
    // Mark every cell that an edge's box, widened far past rounding, reaches.
    const double scale = std::max({std::fabs(lo.x), std::fabs(hi.x), std::fabs(lo.y), std::fabs(hi.y)});
    // The margin grows with both the cell size and the coordinate magnitude, so rounding in
    // floor(v / cell) cannot leave a touched cell unmarked.
    const double margin = 1e-7 * cell + 1e-12 * scale;
    double marks = 0.0;
    // This bounds the marking work. Past the limit the partly marked grid is dropped and
    // cell_state_ stays empty.
    const double mark_limit = 8.0 * count + 64.0 * static_cast<double>(n);
    for (std::size_t k = 0; k < n; ++k) {
        const Vec2 a = polygon_[k];
        const Vec2 b = polygon_[(k + 1) % n];
        const auto clamp_x = [&](double v) {
            return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(v / cell)) - cell_x0_, 0, cells_x_ - 1);
        };
        const auto clamp_y = [&](double v) {
            return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(v / cell)) - cell_y0_, 0, cells_y_ - 1);
        };
        const std::int64_t x0 = clamp_x(std::min(a.x, b.x) - margin), x1 = clamp_x(std::max(a.x, b.x) + margin);
        const std::int64_t y0 = clamp_y(std::min(a.y, b.y) - margin), y1 = clamp_y(std::max(a.y, b.y) + margin);
        marks += static_cast<double>(x1 - x0 + 1) * static_cast<double>(y1 - y0 + 1);
        if (marks > mark_limit) return;  // long edges everywhere: the bands do the work
        for (std::int64_t y = y0; y <= y1; ++y) {
            for (std::int64_t x = x0; x <= x1; ++x) state[static_cast<std::size_t>(y * cells_x_ + x)] = kMixed;
        }
    }
    for (std::int64_t y = 0; y < cells_y_; ++y) {
        for (std::int64_t x = 0; x < cells_x_; ++x) {
            std::uint8_t& s = state[static_cast<std::size_t>(y * cells_x_ + x)];
            if (s == kMixed) continue;
            const Vec2 centre{(static_cast<double>(cell_x0_ + x) + 0.5) * cell, (static_cast<double>(cell_y0_ + y) + 0.5) * cell};
            // Every point of a cell that no edge's box reaches gets the same answer, so the cell's
            // centre decides it.
            s = contains_by_bands(centre) ? kInside : kOutside;
        }
    }
    cell_state_ = std::move(state);
}

bool Outline::contains(Vec2 p) const {
    if (!cell_state_.empty()) {
        const double fx = std::floor(p.x / cell_) - static_cast<double>(cell_x0_);
        const double fy = std::floor(p.y / cell_) - static_cast<double>(cell_y0_);
        // Points off the grid, and NaN coordinates, fail these comparisons and take the banded
        // test.
        if (fx >= 0.0 && fy >= 0.0 && fx < static_cast<double>(cells_x_) && fy < static_cast<double>(cells_y_)) {
            const std::uint8_t s =
                cell_state_[static_cast<std::size_t>(static_cast<std::int64_t>(fy) * cells_x_ + static_cast<std::int64_t>(fx))];
            if (s != kMixed) return s == kInside;
        }
    }
    return contains_by_bands(p);
}

bool Outline::cell_outside(std::int64_t cx, std::int64_t cy) const {
    if (cell_state_.empty()) return false;
    const std::int64_t x = cx - cell_x0_, y = cy - cell_y0_;
    // An off-grid cell reports false, meaning it is not known to be outside, not that it is
    // inside.
    if (x < 0 || y < 0 || x >= cells_x_ || y >= cells_y_) return false;
    return cell_state_[static_cast<std::size_t>(y * cells_x_ + x)] == kOutside;
}

bool Outline::contains_by_bands(Vec2 p) const {
    if (bands_ == 0) return contains_by_full_scan(p);
    // An edge counts only when one endpoint is above p and the other is not, so its y-range
    // holds p.y; off the polygon's height range no edge counts at all.
    if (!(p.y >= y_lo_)) return false;
    bool inside = false;
    const std::size_t b = band_of(p.y);
    for (std::size_t k = band_start_[b]; k < band_start_[b + 1]; ++k) {
        if (edge_counts(band_edges_[k], p)) inside = !inside;
    }
    return inside;
}

bool Outline::contains_by_full_scan(Vec2 p) const {
    bool inside = false;
    for (std::size_t k = 0; k < polygon_.size(); ++k) {
        if (edge_counts(k, p)) inside = !inside;
    }
    return inside;
}

}  // namespace kestrane
