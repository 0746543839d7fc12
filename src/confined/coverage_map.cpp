/*
 * Keeps a grid of small squares, each a sixth of a size-field cell across, over the box from lo to
 * hi. A square is marked once some point given to add lies closer to all of it than 0.85 of the
 * least target size over that square. Each square holds one bit in bits_ and a floor in floor_
 * that is filled on first need, with -1 meaning not yet worked out. A box whose square count is
 * not finite or exceeds 2^26 leaves both arrays empty, and add then does nothing.
 */
#include "confined/coverage_map.hpp"

#include <algorithm>
#include <cmath>

namespace kestrane {

namespace {

// With cell 0.6 a square's side is 0.1, so each size-field cell spans six squares a side.
constexpr int kSquaresPerCell = 6;
constexpr double kSquareLimit = double(1u << 26);

}  // namespace

CoverageMap::CoverageMap(const SizeField& size, double cell, double h_bulk, Vec2 lo, Vec2 hi)
    : size_(size), cell_(cell), side_(cell / kSquaresPerCell), reach_(0.85 * h_bulk) {
    const double fx0 = std::floor(lo.x / side_), fx1 = std::floor(hi.x / side_);
    const double fy0 = std::floor(lo.y / side_), fy1 = std::floor(hi.y / side_);
    if (!std::isfinite(fx0) || !std::isfinite(fx1) || !std::isfinite(fy0) || !std::isfinite(fy1)) return;
    // Written as a negation so that a product overflowing to infinity is refused too.
    if (!((fx1 - fx0 + 1.0) * (fy1 - fy0 + 1.0) <= kSquareLimit)) return;  // left unused
    x0_ = fx0;
    y0_ = fy0;
    nx_ = static_cast<std::int64_t>(fx1 - fx0) + 1;
    ny_ = static_cast<std::int64_t>(fy1 - fy0) + 1;
    bits_.assign(static_cast<std::size_t>(nx_ * ny_ + 63) / 64, 0);
    floor_.assign(static_cast<std::size_t>(nx_ * ny_), -1.0f);
}

// The least target size over the square (widened past rounding), from the size-field cells
// that any of its points can be filed under.
double CoverageMap::square_floor(std::int64_t sx, std::int64_t sy) const {
    const double x = (x0_ + static_cast<double>(sx)) * side_;
    const double y = (y0_ + static_cast<double>(sy)) * side_;
    const double margin = 1e-7 * side_ + 1e-12 * (std::fabs(x) + std::fabs(y) + side_);
    const auto c0x = static_cast<std::int64_t>(std::floor((x - margin) / cell_));
    const auto c1x = static_cast<std::int64_t>(std::floor((x + side_ + margin) / cell_));
    const auto c0y = static_cast<std::int64_t>(std::floor((y - margin) / cell_));
    const auto c1y = static_cast<std::int64_t>(std::floor((y + side_ + margin) / cell_));
    double least = HUGE_VAL;
    for (std::int64_t cy = c0y; cy <= c1y; ++cy) {
        for (std::int64_t cx = c0x; cx <= c1x; ++cx) least = std::min(least, size_.floor_in_cell(cx, cy));
    }
    return least;
}

void CoverageMap::add(Vec2 p) {
    if (bits_.empty() || !std::isfinite(p.x) || !std::isfinite(p.y)) return;
    const auto first = [&](double v, double origin, std::int64_t count) {
        // Square index of v counted from the grid origin and clamped onto the grid; e.g. side 0.1,
        // x0_ = -10 and v = 0.25 give 2 + 10 = 12.
        return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(v / side_) - origin), 0, count - 1);
    };
    const std::int64_t sx0 = first(p.x - reach_, x0_, nx_), sx1 = first(p.x + reach_, x0_, nx_);
    const std::int64_t sy0 = first(p.y - reach_, y0_, ny_), sy1 = first(p.y + reach_, y0_, ny_);
    for (std::int64_t sy = sy0; sy <= sy1; ++sy) {
        const double y = (y0_ + static_cast<double>(sy)) * side_;
        for (std::int64_t sx = sx0; sx <= sx1; ++sx) {
            const std::size_t k = static_cast<std::size_t>(sy * nx_ + sx);
            // A marked square stays marked and costs nothing on later calls.
            if ((bits_[k >> 6] >> (k & 63)) & 1u) continue;
            const double x = (x0_ + static_cast<double>(sx)) * side_;
            const double margin = 1e-7 * side_ + 1e-12 * (std::fabs(x) + std::fabs(y) + side_);
            // Farthest corner of the widened square from p.
            const double dx = std::max(std::fabs(p.x - (x - margin)), std::fabs(p.x - (x + side_ + margin)));
            const double dy = std::max(std::fabs(p.y - (y - margin)), std::fabs(p.y - (y + side_ + margin)));
            const double far = std::sqrt(dx * dx + dy * dy);
            if (far * (1.0 + 1e-9) >= reach_) continue;  // cannot be crowded even at h_bulk
            // The floor is worked out at most once per square and shrunk by a millionth, so
            // rounding cannot lift it above 0.85 of the least target size.
            if (floor_[k] < 0.0f) floor_[k] = static_cast<float>(0.85 * square_floor(sx, sy) * (1.0 - 1e-6));
            // The farthest corner being inside the floor puts every point of the square within it.
            if (far * (1.0 + 1e-9) < static_cast<double>(floor_[k])) bits_[k >> 6] |= std::uint64_t{1} << (k & 63);
        }
    }
}

}  // namespace kestrane
