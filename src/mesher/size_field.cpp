/*
 * Builds and evaluates the wall-graded size field on a CellGrid of cell h_bulk. The constructor
 * works out each sample's spacing to its nearer neighbour, the search reach in cells, and each
 * sample's cell. When the box is small enough, it then prunes every cell's window to the samples
 * that can decide the minimum there. Queries read a cell's kept list when pruning was done and the
 * point lies in the box. Otherwise they fall back to by_full_window, which looks at every sample
 * in the window.
 */
#include "mesher/size_field.hpp"

#include <algorithm>
#include <cmath>

namespace kestrane {

namespace {

// Lower corner of the samples' bounding box; an empty list gives the origin.
Vec2 box_lo(const std::vector<Vec2>& points) {
    Vec2 lo = points.empty() ? Vec2{} : points[0];
    for (const Vec2& p : points) lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
    return lo;
}

// Upper corner of the samples' bounding box; an empty list gives the origin.
Vec2 box_hi(const std::vector<Vec2>& points) {
    Vec2 hi = points.empty() ? Vec2{} : points[0];
    for (const Vec2& p : points) hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
    return hi;
}

// Cells of the box beyond which the pruned lists are not built (the window search is used).
constexpr double kPrunedCellLimit = 1u << 22;

}  // namespace

// h_lo_ is h_min / 4, the floor every value is clamped to. gamma_ is at least 1e-6, so a grade of
// 1 or less still gives a growing slope. The grid cell is h_bulk, floored at 1e-12.
SizeField::SizeField(const std::vector<Vec2>& samples, double h_bulk, double h_min, double grade)
    : b_(samples),
      h_bulk_(h_bulk),
      h_lo_(h_min / 4.0),
      gamma_(std::max(grade - 1.0, 1e-6)),
      reach_(0),
      grid_(std::max(h_bulk, 1e-12), box_lo(samples), box_hi(samples)) {
    const std::size_t n = b_.size();
    s_.resize(n);
    // The samples are treated as a closed loop, so sample 0's previous neighbour is the last
    // sample; with one sample both neighbours are itself and its spacing is 0.
    for (std::size_t i = 0; i < n; ++i) {
        const Vec2 prev = b_[(i + n - 1) % n];
        const Vec2 next = b_[(i + 1) % n];
        s_[i] = std::min(distance(b_[i], prev), distance(b_[i], next));
    }
    // rho is the distance over which a term that starts at h_lo grows to h_bulk. For example,
    // h_bulk 1, h_min 0.4 (h_lo 0.1) and grade 1.3 (gamma 0.3) give rho 3, and with cell 1 a reach
    // of ceil(3) + 1 = 4 cells. A NaN result is set to 0.
    double rho = (h_bulk_ - h_lo_) / gamma_;
    if (!(rho > 0.0)) rho = 0.0;
    // rho / cell is at most about 1e6 (h_bulk / h_min and 1 / gamma are both bounded).
    reach_ = static_cast<std::int64_t>(std::min(std::ceil(rho / grid_.cell()) + 1.0, 4e12));
    // Each sample's cell is stored so a window can be tested sample by sample without the grid.
    sample_cx_.resize(n);
    sample_cy_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        grid_.insert(b_[i], static_cast<std::uint32_t>(i));
        grid_.cell_of(b_[i], 0, sample_cx_[i], sample_cy_[i]);
    }
    // Boxes of more than 2^22 cells get no kept lists, and every query then takes the full-window
    // path.
    if (static_cast<double>(grid_.x_cells()) * static_cast<double>(grid_.y_cells()) <= kPrunedCellLimit) {
        prune_cells();
    }
}

// Fills kept_ in compressed-row form: cell c's samples are kept_[kept_start_[c] .. kept_start_[c +
// 1]). For each sample in a cell's window it bounds the term from below (nearest point of the
// cell) and from above (farthest point of the cell).
void SizeField::prune_cells() {
    const std::int64_t nx = grid_.x_cells(), ny = grid_.y_cells();
    const double c = grid_.cell();
    kept_start_.assign(static_cast<std::size_t>(nx * ny) + 1, 0);
    cell_floor_.assign(static_cast<std::size_t>(nx * ny), h_bulk_);
    std::vector<std::uint32_t> window;
    std::vector<double> lower;
    for (std::int64_t ly = 0; ly < ny; ++ly) {
        for (std::int64_t lx = 0; lx < nx; ++lx) {
            const std::size_t cell = static_cast<std::size_t>(ly * nx + lx);
            kept_start_[cell] = static_cast<std::uint32_t>(kept_.size());
            // The cell as points land in it, widened well past any rounding of x / c.
            const double x0 = static_cast<double>(grid_.first_x() + lx) * c;
            const double y0 = static_cast<double>(grid_.first_y() + ly) * c;
            const double margin = 1e-7 * c + 1e-12 * (std::fabs(x0) + std::fabs(y0) + c);
            const double rx0 = x0 - margin, rx1 = x0 + c + margin;
            const double ry0 = y0 - margin, ry1 = y0 + c + margin;
            window.clear();
            const double window_cells = static_cast<double>(2 * reach_ + 1) * static_cast<double>(2 * reach_ + 1);
            // When the window has more cells than there are samples, scanning every sample's
            // stored cell costs less than walking the window.
            if (window_cells > static_cast<double>(b_.size())) {
                const std::int64_t cx = grid_.first_x() + lx, cy = grid_.first_y() + ly;
                for (std::size_t i = 0; i < b_.size(); ++i) {
                    if (std::llabs(sample_cx_[i] - cx) <= reach_ && std::llabs(sample_cy_[i] - cy) <= reach_) {
                        window.push_back(static_cast<std::uint32_t>(i));
                    }
                }
            } else {
                grid_.for_each_near({x0 + 0.5 * c, y0 + 0.5 * c}, reach_, [&](std::uint32_t i) { window.push_back(i); });
            }
            // Empty window: the cell's range stays empty and its floor stays h_bulk.
            if (window.empty()) continue;
            // Bounds of each sample's term over the cell.
            lower.resize(window.size());
            double best_upper = h_bulk_;
            for (std::size_t k = 0; k < window.size(); ++k) {
                const Vec2 b = b_[window[k]];
                // Per-axis gap from the sample to the nearest point of the widened cell; it is
                // zero on an axis where the sample lies within the cell's span.
                const double dx_near = std::max({rx0 - b.x, 0.0, b.x - rx1});
                const double dy_near = std::max({ry0 - b.y, 0.0, b.y - ry1});
                // The farthest point is the corner across the farther edge on each axis.
                const double dx_far = std::max(std::fabs(b.x - rx0), std::fabs(b.x - rx1));
                const double dy_far = std::max(std::fabs(b.y - ry0), std::fabs(b.y - ry1));
                lower[k] = s_[window[k]] + gamma_ * std::sqrt(dx_near * dx_near + dy_near * dy_near);
                best_upper = std::min(best_upper, s_[window[k]] + gamma_ * std::sqrt(dx_far * dx_far + dy_far * dy_far));
            }
            // A sample whose least value in the cell exceeds the best guaranteed value (h_bulk
            // or another sample's largest) never decides the minimum.
            const double cut = best_upper * (1.0 + 1e-9);
            double least = h_bulk_;
            for (std::size_t k = 0; k < window.size(); ++k) {
                if (lower[k] <= cut) {
                    kept_.push_back(window[k]);
                    least = std::min(least, lower[k]);
                }
            }
            // The floor is the least lower bound of the kept samples, nudged down by 1e-9 relative
            // and clamped to [h_lo, h_bulk].
            cell_floor_[cell] = std::clamp(least * (1.0 - 1e-9), h_lo_, h_bulk_);
        }
    }
    // Closing entry, so the last cell's range has an end.
    kept_start_[static_cast<std::size_t>(nx * ny)] = static_cast<std::uint32_t>(kept_.size());
}

// Takes the minimum of h_bulk and every window sample's term, clamped to [h_lo, h_bulk]; it is the
// unpruned reference for operator().
double SizeField::by_full_window(Vec2 p) const {
    double m = h_bulk_;
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::clamp(p.x + p.y, h_lo_, h_bulk_);
    std::int64_t cx, cy;
    grid_.cell_of(p, reach_ + 1, cx, cy);
    const double window = static_cast<double>(2 * reach_ + 1) * static_cast<double>(2 * reach_ + 1);
    auto consider = [&](std::uint32_t i) { m = std::min(m, term(i, p)); };
    // The per-sample scan is chosen when the window has more than 2n + 64 cells, for n samples.
    if (window > 2.0 * static_cast<double>(b_.size()) + 64.0) {
        // A window wider than the wall is cheaper to check sample by sample.
        for (std::size_t i = 0; i < b_.size(); ++i) {
            if (std::llabs(sample_cx_[i] - cx) <= reach_ && std::llabs(sample_cy_[i] - cy) <= reach_) {
                consider(static_cast<std::uint32_t>(i));
            }
        }
    } else {
        grid_.for_each_near(p, reach_, consider);
    }
    return std::clamp(m, h_lo_, h_bulk_);
}

// Reads the floor stored by prune_cells. Cells outside the box, or a field built without pruning,
// give h_lo.
double SizeField::floor_in_cell(std::int64_t cx, std::int64_t cy) const {
    const std::int64_t lx = cx - grid_.first_x();
    const std::int64_t ly = cy - grid_.first_y();
    if (cell_floor_.empty() || lx < 0 || ly < 0 || lx >= grid_.x_cells() || ly >= grid_.y_cells()) return h_lo_;
    return cell_floor_[static_cast<std::size_t>(ly * grid_.x_cells() + lx)];
}

// Non-finite points, points outside the box, and fields without kept lists go to by_full_window.
// Otherwise the value is the minimum over the cell's kept samples; an empty list gives h_bulk.
double SizeField::operator()(Vec2 p) const {
    if (kept_start_.empty() || !std::isfinite(p.x) || !std::isfinite(p.y)) return by_full_window(p);
    std::int64_t cx, cy;
    grid_.cell_of(p, 1, cx, cy);
    const std::int64_t lx = cx - grid_.first_x();
    const std::int64_t ly = cy - grid_.first_y();
    if (lx < 0 || ly < 0 || lx >= grid_.x_cells() || ly >= grid_.y_cells()) return by_full_window(p);
    const std::size_t cell = static_cast<std::size_t>(ly * grid_.x_cells() + lx);
    double m = h_bulk_;
    for (std::uint32_t k = kept_start_[cell]; k < kept_start_[cell + 1]; ++k) m = std::min(m, term(kept_[k], p));
    return std::clamp(m, h_lo_, h_bulk_);
}

}  // namespace kestrane
