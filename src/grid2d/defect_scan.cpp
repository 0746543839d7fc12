#include "grid2d/defect_scan.hpp"

#include <array>
#include <cmath>

#include "core/error.hpp"
#include "grid2d/frame.hpp"

namespace kestrane {

namespace {

constexpr double half_pi = 1.5707963267948966;

void require_consistent(const QField2D& q) {
    if (q.values.size() != checked_mul(2, vertex_count(q.nx, q.ny))) {
        internal_failure("frames.len() must equal nx * ny");
    }
}

Frame vertex_frame(const QField2D& q, std::uint64_t i, std::uint64_t j) {
    const std::size_t k = i * q.ny + j;
    return eigenframe(q.values[2 * k], q.values[2 * k + 1]);
}

std::array<Frame, 4> plaquette_frames(const std::vector<Frame>& row, const std::vector<Frame>& next,
                                      std::size_t j) {
    return {row[j], next[j], next[j + 1], row[j + 1]};
}

// The rotation angle of each transition is taken about the earlier frame's own third axis,
// then signed by which way that axis points, so the sum measures the turn about lab +z
// whatever the orientation of the frames. The holonomy's antisymmetric part cannot give
// this: at a half turn it is pure rounding residue.
double loop_turn(const std::array<Frame, 4>& frames) {
    double turn = 0.0;
    for (std::size_t k = 0; k < 4; ++k) {
        const Frame& a = frames[k];
        const Mat3 t = transition(a, align_frame(a, frames[(k + 1) % 4]));
        const double step = std::atan2(t[3], t[0]);
        turn += a[8] < 0.0 ? -step : step;
    }
    return turn;
}

// Calls found(detection) for every detected plaquette, in scan order.
template <class Found>
void scan(const QField2D& q, double threshold, Found&& found) {
    require_consistent(q);
    if (q.nx < 2 || q.ny < 2) return;

    // Two rows of frames at a time: the scan needs no per-vertex storage of the whole grid.
    const std::size_t ny = q.ny;
    std::vector<Frame> row(ny), next(ny);
    for (std::size_t j = 0; j < ny; ++j) row[j] = vertex_frame(q, 0, j);
    for (std::uint64_t i = 0; i + 1 < q.nx; ++i) {
        for (std::size_t j = 0; j < ny; ++j) next[j] = vertex_frame(q, i + 1, j);
        for (std::size_t j = 0; j + 1 < ny; ++j) {
            const std::array<Frame, 4> frames = plaquette_frames(row, next, j);
            const Mat3 h = loop_holonomy(frames);
            const double angle = holonomy_angle(h);
            if (threshold < angle) {
                // The turn is a whole number of half turns up to rounding: -pi is -1, and a
                // plaquette without a turn (reported only under a low threshold) is +1.
                const int sign = loop_turn(frames) > -half_pi ? 1 : -1;
                found(Detection{i, j, h, angle, sign});
            }
        }
        row.swap(next);
    }
}

}  // namespace

std::vector<Detection> scan_defects(const QField2D& q, double threshold) {
    std::vector<Detection> detections;
    scan(q, threshold, [&](const Detection& d) { detections.push_back(d); });
    return detections;
}

DefectCounts count_defects(const QField2D& q, double threshold) {
    DefectCounts counts;
    scan(q, threshold, [&](const Detection& d) {
        ++counts.n_defects;
        if (d.charge_sign > 0) {
            ++counts.n_plus;
        } else {
            ++counts.n_minus;
        }
    });
    return counts;
}

}  // namespace kestrane
