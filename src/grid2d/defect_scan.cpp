#include "grid2d/defect_scan.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/error.hpp"
#include "grid2d/frame.hpp"
#include "grid2d/scan_rows.hpp"

namespace kestrane {

namespace {

constexpr double half_pi = 1.5707963267948966;
constexpr double pi = 3.141592653589793;

void require_consistent(const QField2D& q) {
    if (q.values.size() != checked_mul(2, vertex_count(q.nx, q.ny))) {
        internal_failure("frames.len() must equal nx * ny");
    }
}

// ---------------------------------------------------------------------------------------
// The general path, run only for the plaquettes that scan_defects reports: the holonomy
// matrix of each comes from the 3 x 3 frames themselves.
//
// Each later frame is aligned to the frame before it as given, not as aligned: the product
// is written out here rather than taken from geo's loop_holonomy, so that the scan keeps this
// reading whatever reading the loops of other families need. (The two differ only where an
// alignment ties, e.g. a director turn of exactly a quarter turn, but there they can differ
// by a half turn.)

std::array<Frame, 4> plaquette_frames(const QField2D& q, std::uint64_t i, std::uint64_t j) {
    const auto frame = [&](std::uint64_t a, std::uint64_t b) {
        const std::size_t k = a * q.ny + b;
        return eigenframe(q.values[2 * k], q.values[2 * k + 1]);
    };
    return {frame(i, j), frame(i + 1, j), frame(i + 1, j + 1), frame(i, j + 1)};
}

Mat3 plaquette_holonomy(const std::array<Frame, 4>& frames) {
    Mat3 h = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    for (std::size_t k = 0; k < 4; ++k) {
        const Frame& a = frames[k];
        h = mat3_mul(h, transition(a, align_frame(a, frames[(k + 1) % 4])));
    }
    return h;
}

// ---------------------------------------------------------------------------------------
// The fast path: each frame carried as its first axis (c, s), each transition as (C, S), the
// holonomy as (P, Q); scan_row_kernels.hpp shows that this is the general path's arithmetic,
// bit for bit.

// The widest row kernels this processor runs; all of them give the same bits.
const scan::ScanRows& scan_rows() {
    static const scan::ScanRows* const rows = [] {
        const scan::ScanRows* wide = scan::avx2_scan_rows();
        return wide != nullptr ? wide : &scan::portable_scan_rows();
    }();
    return *rows;
}

struct EdgeTurns {
    std::vector<double> c, s;
    explicit EdgeTurns(std::size_t n) : c(n), s(n) {}
};

// The four transitions of plaquette j, in loop order, as (C, S).
struct PlaquetteTurns {
    std::array<double, 4> c, s;
};

// loop_turn from the transitions: the general path's step is atan2(T(1,0), T(0,0)) =
// atan2(-S, C), each frame's third axis being +z. (T(1,0) and -S can differ only as zeros of
// opposite sign, with C > 0 there, which changes no turn.)
int charge_sign_of(const PlaquetteTurns& t) {
    double turn = 0.0;
    for (int k = 0; k < 4; ++k) turn += std::atan2(-t.s[k], t.c[k]);
    return turn > -half_pi ? 1 : -1;
}

// Plaquettes whose cosine exceeds this bound have an angle below the threshold whatever the
// last-place errors of cos and acos (the margin is ten orders of magnitude above them, and
// |d acos / dc| >= 1), so they need no arccosine. A negative or NaN threshold skips nothing;
// a NaN cosine is never above the bound.
double skip_bound(double threshold) {
    if (!(threshold >= 0.0)) return std::numeric_limits<double>::infinity();
    return std::cos(std::min(threshold, pi)) + 1e-6;
}

double angle_of(double c) {
    // As holonomy_angle: written out so that a NaN falls through untouched.
    if (c < -1.0) {
        c = -1.0;
    } else if (c > 1.0) {
        c = 1.0;
    }
    return std::acos(c);
}

// Calls found(i, j, angle, turns) for every detected plaquette, in scan order.
template <class Found>
void scan_plaquettes(const QField2D& q, double threshold, Found&& found) {
    require_consistent(q);
    if (q.nx < 2 || q.ny < 2) return;

    // Two rows of director axes at a time, each computed once for the four plaquettes that
    // share it, and each edge's transition once for the two plaquettes that share it; the
    // scan needs no per-vertex storage of the whole grid.
    const scan::ScanRows& rows = scan_rows();
    const std::size_t ny = q.ny;
    std::vector<double> c0(ny), s0(ny), c1(ny), s1(ny), cosines(ny - 1);
    EdgeTurns down(ny), row0(ny - 1), row1(ny - 1);
    const auto axes = [&](std::uint64_t i, std::vector<double>& c, std::vector<double>& s) {
        rows.axes(q.values.data() + 2 * i * ny, ny, c.data(), s.data());
    };
    const double bound = skip_bound(threshold);

    axes(0, c0, s0);
    rows.edges(c0.data(), s0.data(), c0.data() + 1, s0.data() + 1, ny - 1, row0.c.data(),
               row0.s.data());
    for (std::uint64_t i = 0; i + 1 < q.nx; ++i) {
        axes(i + 1, c1, s1);
        rows.edges(c0.data(), s0.data(), c1.data(), s1.data(), ny, down.c.data(), down.s.data());
        rows.edges(c1.data(), s1.data(), c1.data() + 1, s1.data() + 1, ny - 1, row1.c.data(),
                   row1.s.data());
        rows.cosines(down.c.data(), down.s.data(), row1.c.data(), row1.s.data(), row0.c.data(),
                     row0.s.data(), ny - 1, cosines.data());
        for (std::size_t j = 0; j + 1 < ny; ++j) {
            if (cosines[j] > bound) continue;
            const double angle = angle_of(cosines[j]);
            if (!(threshold < angle)) continue;
            const PlaquetteTurns turns = {
                {down.c[j], row1.c[j], down.c[j + 1], row0.c[j]},
                {down.s[j], row1.s[j], -down.s[j + 1], -row0.s[j]},
            };
            found(i, j, angle, turns);
        }
        c0.swap(c1);
        s0.swap(s1);
        std::swap(row0, row1);
    }
}

}  // namespace

std::vector<Detection> scan_defects(const QField2D& q, double threshold) {
    std::vector<Detection> detections;
    scan_plaquettes(q, threshold, [&](std::uint64_t i, std::uint64_t j, double angle, const PlaquetteTurns& t) {
        // The list carries each holonomy matrix, made by the general path.
        const Mat3 h = plaquette_holonomy(plaquette_frames(q, i, j));
        detections.push_back(Detection{i, j, h, angle, charge_sign_of(t)});
    });
    return detections;
}

DefectCounts count_defects(const QField2D& q, double threshold) {
    DefectCounts counts;
    scan_plaquettes(q, threshold, [&](std::uint64_t, std::uint64_t, double, const PlaquetteTurns& t) {
        ++counts.n_defects;
        if (charge_sign_of(t) > 0) {
            ++counts.n_plus;
        } else {
            ++counts.n_minus;
        }
    });
    return counts;
}

}  // namespace kestrane
