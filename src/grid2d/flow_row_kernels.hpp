// The row loops of the 2D flow (flow_rows.hpp) written once for every vector width: W
// vertices or modes at a time through GCC vectors, the rest one at a time, both through the
// same per-vertex and per-mode arithmetic. Included by the translation units that build a
// kernel table, each under its own instruction-set options; internal linkage throughout.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "core/lanes.hpp"
#include "grid2d/flow_rows.hpp"
#include "grid2d/flow_vertex.hpp"

namespace kestrane::flow {
namespace {

// Component m of the pair at p (T = double), or of W consecutive pairs (T a vector).
template <class T, class I, int W>
[[gnu::always_inline]] inline T pair_part(const double* p, int m) {
    if constexpr (std::is_same_v<T, double>) {
        return p[m];
    } else {
        T re, im;
        lanes::load_pairs<T, I, W, false>(p, re, im);
        return m == 0 ? re : im;
    }
}

// Values around vertex j of an Euler row (W vertices from j for a vector), with the y
// neighbours at jp and jm.
template <class T, class I, int W>
struct RowAt {
    const EulerRow& r;
    std::size_t j, jp, jm;

    [[gnu::always_inline]] T q(int n, int m) const { return pair_part<T, I, W>(at(r.q, r.q_xp, r.q_xm, n), m); }
    [[gnu::always_inline]] T u(int n, int m) const { return pair_part<T, I, W>(at(r.u, r.u_xp, r.u_xm, n), m); }
    const double* at(const double* here, const double* xp, const double* xm, int n) const {
        switch (n) {
            case kXp: return xp + 2 * j;
            case kXm: return xm + 2 * j;
            case kYp: return here + 2 * jp;
            case kYm: return here + 2 * jm;
            default: return here + 2 * j;
        }
    }
};

template <class T, class I, int W, bool Exact>
[[gnu::always_inline]] inline void euler_at(const HydroCoefficients& c, double dt, const EulerRow& r,
                                            std::size_t j, std::size_t jp, std::size_t jm) {
    const Pair<T> v = euler<T, Exact>(RowAt<T, I, W>{r, j, jp, jm}, c, dt);
    if constexpr (std::is_same_v<T, double>) {
        r.out[2 * j] = v.v1;
        r.out[2 * j + 1] = v.v2;
    } else {
        lanes::store_pairs<T, I, W>(r.out + 2 * j, v.v1, v.v2);
    }
}

// The first and last vertex wrap round; the interior goes W at a time (W = 1: one at a time).
template <class V, class I, int W, bool Exact>
void euler_row_of(const HydroCoefficients& c, double dt, const EulerRow& r) {
    const std::size_t ny = r.ny;
    if (ny == 0) return;
    if (ny == 1) {
        euler_at<double, I, 1, Exact>(c, dt, r, 0, 0, 0);
        return;
    }
    euler_at<double, I, 1, Exact>(c, dt, r, 0, 1, ny - 1);
    std::size_t j = 1;
    if constexpr (W > 1) {
        for (; j + W < ny; j += W) euler_at<V, I, W, Exact>(c, dt, r, j, j + 1, j - 1);
    }
    for (; j + 1 < ny; ++j) euler_at<double, I, 1, Exact>(c, dt, r, j, j + 1, j - 1);
    euler_at<double, I, 1, Exact>(c, dt, r, ny - 1, 0, ny - 2);
}

template <class V, class I, int W>
void euler_row(const HydroCoefficients& c, double dt, bool exact, const EulerRow& r) {
    if (exact) {
        euler_row_of<V, I, W, true>(c, dt, r);
    } else {
        euler_row_of<V, I, W, false>(c, dt, r);
    }
}

// Mode b of a spectral row and its mirror mode (T = double), or W modes from b with their
// mirrors (T a vector): the mirrors run backwards from ny - b.
template <class T, class I, int W>
[[gnu::always_inline]] inline void pairs_at(const double* row, const double* mirror_row,
                                            std::size_t b, std::size_t ny, T& re, T& im,
                                            T& mre, T& mim) {
    if constexpr (std::is_same_v<T, double>) {
        const std::size_t mb = b == 0 ? 0 : ny - b;
        re = row[2 * b];
        im = row[2 * b + 1];
        mre = mirror_row[2 * mb];
        mim = mirror_row[2 * mb + 1];
    } else {
        lanes::load_pairs<T, I, W, false>(row + 2 * b, re, im);
        lanes::load_pairs<T, I, W, true>(mirror_row + 2 * (ny - b - (W - 1)), mre, mim);
    }
}

template <class T, class I, int W>
[[gnu::always_inline]] inline void store_at(double* row, std::size_t b, T re, T im) {
    if constexpr (std::is_same_v<T, double>) {
        row[2 * b] = re;
        row[2 * b + 1] = im;
    } else {
        lanes::store_pairs<T, I, W>(row + 2 * b, re, im);
    }
}

// sigma1 = (z + conj zm) / 2, sigma2 = (z - conj zm) / (2i); the stream function
// psi = (2 kx ky sigma1 + (ky^2 - kx^2) sigma2) / (eta k^4); u = i ky psi, v = -i kx psi.
template <class T, class I, int W>
[[gnu::always_inline]] inline void project_at(const ProjectRow& r, std::size_t b) {
    T pe_re, pe_im, pm_re, pm_im;
    pairs_at<T, I, W>(r.p, r.p_mirror, b, r.ny, pe_re, pe_im, pm_re, pm_im);
    const double kx = r.kx;
    const T ky = lanes::load<T>(r.ky + b);
    const T k2 = kx * kx + ky * ky;
    const T s1_re = (pe_re + pm_re) * 0.5;
    const T s1_im = (pe_im - pm_im) * 0.5;
    const T s2_re = (pe_im + pm_im) * 0.5;
    const T s2_im = (pm_re - pe_re) * 0.5;
    const T c1 = (2.0 * kx) * ky;
    const T c2 = ky * ky - kx * kx;
    const T d = (k2 * k2) * r.eta;
    const T psi_re = (c1 * s1_re + c2 * s2_re) / d;
    const T psi_im = (c1 * s1_im + c2 * s2_im) / d;
    const auto none = k2 < 1e-14;
    const T zero{};
    store_at<T, I, W>(r.uh, b, none ? zero : -(ky * psi_im), none ? zero : ky * psi_re);
    store_at<T, I, W>(r.vh, b, none ? zero : kx * psi_im, none ? zero : -(kx * psi_re));
}

// (U + conj Um) / 2 + i (V + conj Vm) / 2.
template <class T, class I, int W>
[[gnu::always_inline]] inline void join_at(const JoinRow& r, std::size_t b) {
    T u_re, u_im, um_re, um_im, v_re, v_im, vm_re, vm_im;
    pairs_at<T, I, W>(r.uh, r.uh_mirror, b, r.ny, u_re, u_im, um_re, um_im);
    pairs_at<T, I, W>(r.vh, r.vh_mirror, b, r.ny, v_re, v_im, vm_re, vm_im);
    const T hu_re = (u_re + um_re) * 0.5;
    const T hu_im = (u_im - um_im) * 0.5;
    const T hv_re = (v_re + vm_re) * 0.5;
    const T hv_im = (v_im - vm_im) * 0.5;
    store_at<T, I, W>(r.p, b, hu_re - hv_im, hu_im + hv_re);
}

// Mode 0 is its own mirror; the rest go W at a time (W = 1: one at a time).
template <class V, class I, int W, class Row, class Mode, class Modes>
inline void mode_row(const Row& r, Mode one, Modes wide) {
    if (r.ny == 0) return;
    one(r, 0);
    std::size_t b = 1;
    if constexpr (W > 1) {
        for (; b + W <= r.ny; b += W) wide(r, b);
    }
    for (; b < r.ny; ++b) one(r, b);
}

template <class V, class I, int W>
void project_row(const ProjectRow& r) {
    mode_row<V, I, W>(
        r, [](const ProjectRow& row, std::size_t b) { project_at<double, I, 1>(row, b); },
        [](const ProjectRow& row, std::size_t b) { project_at<V, I, W>(row, b); });
}

template <class V, class I, int W>
void join_row(const JoinRow& r) {
    mode_row<V, I, W>(
        r, [](const JoinRow& row, std::size_t b) { join_at<double, I, 1>(row, b); },
        [](const JoinRow& row, std::size_t b) { join_at<V, I, W>(row, b); });
}

}  // namespace
}  // namespace kestrane::flow
