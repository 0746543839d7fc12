#include "geo/holonomy.hpp"

#include <cmath>
#include <limits>

#include "core/error.hpp"

namespace kestrane {

namespace {

inline double column_dot(const Frame& a, int ca, const Frame& b, int cb) {
    return a[ca] * b[cb] + a[3 + ca] * b[3 + cb] + a[6 + ca] * b[6 + cb];
}

// The loop below runs once per grid plaquette in the defect scan; keeping these inline lets
// the compiler keep the 3x3 matrices in registers.
inline Frame align(const Frame& a, const Frame& b) {
    const double d0 = column_dot(a, 0, b, 0);
    const double d1 = column_dot(a, 1, b, 1);
    const double d2 = column_dot(a, 2, b, 2);

    // Only proper sign patterns: flipping an even number of axes keeps a rotation a rotation.
    struct Candidate {
        double s0, s1, s2, score;
    };
    const Candidate candidates[4] = {
        {1.0, 1.0, 1.0, d0 + d1 + d2},
        {-1.0, -1.0, 1.0, -d1 - d0 + d2},
        {-1.0, 1.0, -1.0, d1 - d0 - d2},
        {1.0, -1.0, -1.0, d0 - d1 - d2},
    };
    int best = 0;
    double best_score = std::isnan(candidates[0].score) ? -std::numeric_limits<double>::infinity()
                                                        : candidates[0].score;
    for (int k = 1; k < 4; ++k) {
        if (candidates[k].score > best_score) {
            best = k;
            best_score = candidates[k].score;
        }
    }

    const Candidate& c = candidates[best];
    Frame out = b;
    for (int r = 0; r < 3; ++r) {
        out[r * 3 + 0] *= c.s0;
        out[r * 3 + 1] *= c.s1;
        out[r * 3 + 2] *= c.s2;
    }
    return out;
}

inline Mat3 transition_of(const Frame& a, const Frame& b_aligned) {
    Mat3 t;
    for (int r = 0; r < 3; ++r) {
        for (int s = 0; s < 3; ++s) t[r * 3 + s] = column_dot(a, r, b_aligned, s);
    }
    return t;
}

inline Mat3 product(const Mat3& a, const Mat3& b) {
    Mat3 m;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            m[r * 3 + c] = a[r * 3 + 0] * b[0 * 3 + c] + a[r * 3 + 1] * b[1 * 3 + c] +
                           a[r * 3 + 2] * b[2 * 3 + c];
        }
    }
    return m;
}

}  // namespace

Frame align_frame(const Frame& a, const Frame& b) { return align(a, b); }

Mat3 transition(const Frame& a, const Frame& b_aligned) { return transition_of(a, b_aligned); }

Mat3 mat3_mul(const Mat3& a, const Mat3& b) { return product(a, b); }

Mat3 loop_holonomy(std::span<const Frame> frames) {
    if (frames.size() < 2) internal_failure("loop_holonomy requires at least 2 frames");
    Mat3 h = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    // Each frame is aligned to the one before it as already aligned, so the signs chosen
    // along the way are carried round the loop; the transitions then telescope and the
    // product is the sign pattern the first frame comes back with. Aligning each frame to the
    // unaligned one before it instead would let the axis signs that a decomposition happens
    // to return decide the result.
    const std::size_t n = frames.size();
    Frame current = frames[0];
    for (std::size_t k = 0; k < n; ++k) {
        const Frame next = align(current, frames[k + 1 == n ? 0 : k + 1]);
        h = product(h, transition_of(current, next));
        current = next;
    }
    return h;
}

double holonomy_angle(const Mat3& h) {
    double c = ((h[0] + h[4] + h[8]) - 1.0) * 0.5;
    // Written out rather than std::clamp so that a NaN visibly falls through untouched.
    if (c < -1.0) {
        c = -1.0;
    } else if (c > 1.0) {
        c = 1.0;
    }
    return std::acos(c);
}

}  // namespace kestrane
