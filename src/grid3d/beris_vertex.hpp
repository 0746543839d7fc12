// The Beris-Edwards rate of the 3D tensor at one vertex, written once for one vertex (double)
// and for W vertices side by side (a GCC vector of W doubles, one vertex per lane): the
// molecular field, the co-rotation with the flow's velocity gradient, the advection, and
// the Euler update that combines them. Every lane goes through exactly the operations of the
// scalar form, in its order, so all widths give the same bits. Internal linkage throughout, so
// that builds for different instruction sets never mix.
//
// Values come through an accessor `at` with at.q(n, c), component c (0..4) of the tensor,
// and at.u(n, a), component a (0..2) of the flow, at the vertex (n = kHere) or at one of its
// six neighbours, in the order +x, -x, +y, -y, +z, -z.
#pragma once

#include "grid3d/beris_rows.hpp"
#include "grid3d/local_terms.hpp"

namespace kestrane::grid3d::beris {
namespace {


// H = k_r lap Q - a_eff Q - 2c tr(Q^2) Q - 3b (Q^2 - tr(Q^2) I/3) + F, stored components.
template <class T, bool Cubic, class At>
[[gnu::always_inline]] inline void molecular_at(const Scalars& s, const At& at, T* h) {
    T q[5];
    for (int c = 0; c < 5; ++c) q[c] = at.q(kHere, c);
    const T tr = trace_q2(q);
    T cub[5];
    if constexpr (Cubic) cubic_term(q, tr, cub);
    for (int c = 0; c < 5; ++c) {
        const T sum = ((((at.q(kXp, c) + at.q(kXm, c)) + at.q(kYp, c)) + at.q(kYm, c)) +
                       at.q(kZp, c)) +
                      at.q(kZm, c);
        const T lap = (sum - 6.0 * q[c]) * s.inv_dx2;
        T v = (s.k_r * lap - s.a_eff * q[c]) - (s.two_c * tr) * q[c];
        if constexpr (Cubic) v = v - s.three_b * cub[c];
        h[c] = v + s.f[c];
    }
}

// Entry (r, c) of the product a b of two row-major 3 x 3 matrices, summed in index order.
template <class T>
[[gnu::always_inline]] inline T entry(const T* a, const T* b, int r, int c) {
    return (a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c]) + a[3 * r + 2] * b[6 + c];
}

// S = Omega Q - Q Omega + lambda (D Q + Q D) - 2 lambda Q tr(Q D), stored components, with
// D and Omega the symmetric and antisymmetric halves of the central-difference gradient.
template <class T, class At>
[[gnu::always_inline]] inline void corotation_at(const Scalars& s, const At& at, T* out) {
    T grad[3][3];  // grad[a][b] = d_a u_b
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) grad[a][b] = (at.u(2 * a + 1, b) - at.u(2 * a + 2, b)) * s.grad;
    }
    T d[9], om[9];
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
            d[3 * a + b] = (grad[a][b] + grad[b][a]) / 2.0;
            om[3 * a + b] = (grad[a][b] - grad[b][a]) / 2.0;
        }
    }
    const T q11 = at.q(kHere, 0), q12 = at.q(kHere, 1), q13 = at.q(kHere, 2);
    const T q22 = at.q(kHere, 3), q23 = at.q(kHere, 4);
    const T m[9] = {q11, q12, q13, q12, q22, q23, q13, q23, -(q11 + q22)};
    const T tr_md = (entry(m, d, 0, 0) + entry(m, d, 1, 1)) + entry(m, d, 2, 2);
    constexpr int kRow[5] = {0, 0, 0, 1, 1}, kCol[5] = {0, 1, 2, 1, 2};
    for (int c = 0; c < 5; ++c) {
        const int r = kRow[c], k = kCol[c];
        const T om_m = entry(om, m, r, k), m_om = entry(m, om, r, k);
        const T d_m = entry(d, m, r, k), m_d = entry(m, d, r, k);
        out[c] = ((om_m - m_om) + s.lambda * (d_m + m_d)) - (s.two_lambda * m[3 * r + k]) * tr_md;
    }
}

// gamma_r H + S - u . grad Q (central differences), stored components.
template <class T, bool Cubic, class At>
[[gnu::always_inline]] inline void rate_at(const Scalars& s, const At& at, T* rate) {
    T h[5], corot[5];
    molecular_at<T, Cubic>(s, at, h);
    corotation_at<T>(s, at, corot);
    const T ux = at.u(kHere, 0), uy = at.u(kHere, 1), uz = at.u(kHere, 2);
    for (int c = 0; c < 5; ++c) {
        const T flow = ((corot[c] - (ux * (at.q(kXp, c) - at.q(kXm, c))) * s.adv) -
                        (uy * (at.q(kYp, c) - at.q(kYm, c))) * s.adv) -
                       (uz * (at.q(kZp, c) - at.q(kZm, c))) * s.adv;
        rate[c] = s.gamma_r * h[c] + flow;
    }
}

// Q + dt (gamma_r H + S - u . grad Q), stored components.
template <class T, bool Cubic, class At>
[[gnu::always_inline]] inline void euler_at(const Scalars& s, const At& at, T* out) {
    T rate[5];
    rate_at<T, Cubic>(s, at, rate);
    for (int c = 0; c < 5; ++c) out[c] = at.q(kHere, c) + rate[c] * s.dt;
}

}  // namespace
}  // namespace kestrane::grid3d::beris
