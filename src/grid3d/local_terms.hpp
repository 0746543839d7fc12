// Per-vertex algebra of the five stored components [q11, q12, q13, q22, q23].
#pragma once

namespace kestrane::grid3d {

// tr(Q^2) with q33 = -(q11 + q22).
inline double trace_q2(const double* q) {
    const double q33 = -(q[0] + q[3]);
    return q[0] * q[0] + q[3] * q[3] + q33 * q33 +
           2.0 * (q[1] * q[1] + q[2] * q[2] + q[4] * q[4]);
}

// The stored entries of Q^2 - tr(Q^2) I/3.
inline void cubic_term(const double* q, double tr, double* out) {
    const double q11 = q[0], q12 = q[1], q13 = q[2], q22 = q[3], q23 = q[4];
    const double q33 = -(q11 + q22);
    const double third = tr * (1.0 / 3.0);
    out[0] = q11 * q11 + q12 * q12 + q13 * q13 - third;
    out[1] = q11 * q12 + q12 * q22 + q13 * q23;
    out[2] = q11 * q13 + q12 * q23 + q13 * q33;
    out[3] = q12 * q12 + q22 * q22 + q23 * q23 - third;
    out[4] = q12 * q13 + q22 * q23 + q23 * q33;
}

}  // namespace kestrane::grid3d
