#include "grid2d/defect_scan.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/error.hpp"
#include "grid2d/frame.hpp"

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
// The general path, run only for the plaquettes that are reported: their holonomy matrix
// and charge sign come from the 3 x 3 frames themselves.

std::array<Frame, 4> plaquette_frames(const QField2D& q, std::uint64_t i, std::uint64_t j) {
    const auto frame = [&](std::uint64_t a, std::uint64_t b) {
        const std::size_t k = a * q.ny + b;
        return eigenframe(q.values[2 * k], q.values[2 * k + 1]);
    };
    return {frame(i, j), frame(i + 1, j), frame(i + 1, j + 1), frame(i, j + 1)};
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

// The turn is a whole number of half turns up to rounding: -pi is -1, and a plaquette
// without a turn (reported only under a low threshold) is +1.
int charge_sign_of(const std::array<Frame, 4>& frames) {
    return loop_turn(frames) > -half_pi ? 1 : -1;
}

// ---------------------------------------------------------------------------------------
// The fast path. Every eigenframe of the scan is a rotation about +z, (c, s) its first axis,
// and the general path's arithmetic on such frames reduces exactly, operation for operation,
// to the following (zeros of either sign aside, which never reach a non-zero value):
//  - both first column dots are d = c_a c_b + s_a s_b, so the alignment flips the first two
//    axes of b exactly when (-d - d) + 1 > (d + d) + 1 (a NaN d never flips);
//  - the transition to the aligned b' = sigma (c_b, s_b) is [[C, S, 0], [-S, C, 0], [0, 0, 1]]
//    with C = c_a c'_b + s_a s'_b and S = -c_a s'_b + s_a c'_b, each product rounded;
//  - reversing an edge keeps d, hence sigma and C, and negates S exactly;
//  - the running product stays [[P, Q, 0], [-Q, P, 0], [0, 0, 1]]: P' = P C - Q S and
//    Q' = P S + Q C with the products rounded in the matrix product's order, and the first
//    transition is taken as it is (the identity times T is T);
//  - the trace is (P + P) + 1.
// So the angle is bit for bit the one the 3 x 3 path computes, at a fraction of its cost.

struct EdgeTurns {
    std::vector<double> c, s;
    explicit EdgeTurns(std::size_t n) : c(n), s(n) {}
};

// Transition of each edge a[k] -> b[k] (k < count).
void edge_turns(const double* __restrict ca, const double* __restrict sa,
                const double* __restrict cb, const double* __restrict sb, std::size_t count,
                double* __restrict out_c, double* __restrict out_s) {
    for (std::size_t k = 0; k < count; ++k) {
        const double d = ca[k] * cb[k] + sa[k] * sb[k];
        const double sigma = (-d - d) + 1.0 > (d + d) + 1.0 ? -1.0 : 1.0;
        const double c = sigma * cb[k];
        const double s = sigma * sb[k];
        out_c[k] = ca[k] * c + sa[k] * s;
        out_s[k] = -ca[k] * s + sa[k] * c;
    }
}

// Cosine of the holonomy angle, before clamping, of plaquettes j < count whose edges are:
// down (i, j) -> (i+1, j) = `down[j]`, along row i+1 = `row1[j]`, up (i+1, j+1) -> (i, j+1)
// = reversed `down[j+1]`, back along row i = reversed `row0[j]`.
void plaquette_cosines(const double* __restrict dc, const double* __restrict ds,
                       const double* __restrict r1c, const double* __restrict r1s,
                       const double* __restrict r0c, const double* __restrict r0s,
                       std::size_t count, double* __restrict out) {
    for (std::size_t j = 0; j < count; ++j) {
        double p = dc[j];
        double q = ds[j];
        const auto turn = [&](double c, double s) {
            const double np = p * c - q * s;
            const double nq = p * s + q * c;
            p = np;
            q = nq;
        };
        turn(r1c[j], r1s[j]);
        turn(dc[j + 1], -ds[j + 1]);
        turn(r0c[j], -r0s[j]);
        out[j] = ((p + p) + 1.0 - 1.0) * 0.5;
    }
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

// Calls found(i, j, angle) for every detected plaquette, in scan order.
template <class Found>
void scan(const QField2D& q, double threshold, Found&& found) {
    require_consistent(q);
    if (q.nx < 2 || q.ny < 2) return;

    // Two rows of director axes at a time, each computed once for the four plaquettes that
    // share it; the scan needs no per-vertex storage of the whole grid.
    const std::size_t ny = q.ny;
    std::vector<double> c0(ny), s0(ny), c1(ny), s1(ny), cosines(ny - 1);
    EdgeTurns down(ny), row0(ny - 1), row1(ny - 1);
    const auto axes = [&](std::uint64_t i, std::vector<double>& c, std::vector<double>& s) {
        const double* v = q.values.data() + 2 * i * ny;
        for (std::size_t j = 0; j < ny; ++j) {
            const DirectorAxis a = director_axis(v[2 * j], v[2 * j + 1]);
            c[j] = a.c;
            s[j] = a.s;
        }
    };
    const double bound = skip_bound(threshold);

    axes(0, c0, s0);
    edge_turns(c0.data(), s0.data(), c0.data() + 1, s0.data() + 1, ny - 1, row0.c.data(),
               row0.s.data());
    for (std::uint64_t i = 0; i + 1 < q.nx; ++i) {
        axes(i + 1, c1, s1);
        edge_turns(c0.data(), s0.data(), c1.data(), s1.data(), ny, down.c.data(), down.s.data());
        edge_turns(c1.data(), s1.data(), c1.data() + 1, s1.data() + 1, ny - 1, row1.c.data(),
                   row1.s.data());
        plaquette_cosines(down.c.data(), down.s.data(), row1.c.data(), row1.s.data(),
                          row0.c.data(), row0.s.data(), ny - 1, cosines.data());
        for (std::size_t j = 0; j + 1 < ny; ++j) {
            if (cosines[j] > bound) continue;
            const double angle = angle_of(cosines[j]);
            if (threshold < angle) found(i, j, angle);
        }
        c0.swap(c1);
        s0.swap(s1);
        std::swap(row0, row1);
    }
}

}  // namespace

std::vector<Detection> scan_defects(const QField2D& q, double threshold) {
    std::vector<Detection> detections;
    scan(q, threshold, [&](std::uint64_t i, std::uint64_t j, double angle) {
        const std::array<Frame, 4> frames = plaquette_frames(q, i, j);
        detections.push_back(Detection{i, j, loop_holonomy(frames), angle, charge_sign_of(frames)});
    });
    return detections;
}

DefectCounts count_defects(const QField2D& q, double threshold) {
    DefectCounts counts;
    scan(q, threshold, [&](std::uint64_t i, std::uint64_t j, double) {
        ++counts.n_defects;
        if (charge_sign_of(plaquette_frames(q, i, j)) > 0) {
            ++counts.n_plus;
        } else {
            ++counts.n_minus;
        }
    });
    return counts;
}

}  // namespace kestrane
