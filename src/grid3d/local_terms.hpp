// Per-vertex algebra of the five stored components [q11, q12, q13, q22, q23], for one vertex
// (T = double) or for several side by side (T = a GCC vector, one vertex per lane): the
// operations and their order are the same either way. Internal linkage, so that builds for
// different instruction sets never mix.
#pragma once

namespace kestrane::grid3d {
namespace {

// tr(Q^2) with q33 = -(q11 + q22).
template <class T>
[[gnu::always_inline]] inline T trace_q2(const T* q) {
    const T q33 = -(q[0] + q[3]);
    return ((q[0] * q[0] + q[3] * q[3]) + q33 * q33) +
           2.0 * ((q[1] * q[1] + q[2] * q[2]) + q[4] * q[4]);
}

// The stored entries of Q^2 - tr(Q^2) I/3.
template <class T>
[[gnu::always_inline]] inline void cubic_term(const T* q, T tr, T* out) {
    const T q11 = q[0], q12 = q[1], q13 = q[2], q22 = q[3], q23 = q[4];
    const T q33 = -(q11 + q22);
    const T third = tr * (1.0 / 3.0);
    out[0] = ((q11 * q11 + q12 * q12) + q13 * q13) - third;
    out[1] = (q11 * q12 + q12 * q22) + q13 * q23;
    out[2] = (q11 * q13 + q12 * q23) + q13 * q33;
    out[3] = ((q12 * q12 + q22 * q22) + q23 * q23) - third;
    out[4] = (q12 * q13 + q22 * q23) + q23 * q33;
}

}  // namespace
}  // namespace kestrane::grid3d
