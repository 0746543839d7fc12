// The arithmetic of the defect scan's rows, written once for every instruction set.
//
// Included by the translation units that build a ScanRows table, each under its own
// instruction-set options and with the trapping floating-point model off: exceptions are
// never read here, so the compiler may evaluate the branch a select does not take, which
// lets every loop vectorise. That changes no value. Everything has internal linkage so that
// the builds never mix; nothing here calls a function that could be built without the
// options (a call would stay a call and stop the vectoriser).
//
// Every frame of the scan is a rotation about +z whose first axis is (c, s), and the general
// 3 x 3 path's arithmetic on such frames reduces exactly, operation for operation, to what is
// written here (zeros of either sign aside, which never reach a non-zero value):
//  - both first column dots are d = c_a c_b + s_a s_b, so the alignment flips the first two
//    axes of b exactly when (-d - d) + 1 > (d + d) + 1 (a NaN d never flips);
//  - the transition to the aligned b' = sigma (c_b, s_b) is [[C, S, 0], [-S, C, 0], [0, 0, 1]]
//    with C = c_a c'_b + s_a s'_b and S = -c_a s'_b + s_a c'_b, each product rounded;
//  - reversing an edge keeps d, hence sigma and C, and negates S exactly;
//  - the running product stays [[P, Q, 0], [-Q, P, 0], [0, 0, 1]]: P' = P C - Q S and
//    Q' = P S + Q C with the products rounded in the matrix product's order, and the first
//    transition is taken as it is (the identity times T is T);
//  - the trace is (P + P) + 1, and the cosine ((P + P) + 1 - 1) * 0.5.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>

#include "grid2d/scan_rows.hpp"

namespace kestrane::scan {
namespace {

// director_axis (frame.cpp), every branch evaluated and one selected; the selected one runs
// the same operations on the same values. x - x is 0 exactly for finite x.
void axes_row(const double* __restrict q, std::size_t count, double* __restrict c,
              double* __restrict s) {
    constexpr double eps = 0x1p-52;
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t k = 0; k < count; ++k) {
        const double q1 = q[2 * k];
        const double q2 = q[2 * k + 1];
        const bool finite = (q1 - q1 == 0.0) & (q2 - q2 == 0.0);
        const bool diagonal = std::fabs(q2) <= eps * 2.0 * std::fabs(q1);
        // std::max(|q1|, |q2|), written out.
        const double m = std::fabs(q1) < std::fabs(q2) ? std::fabs(q2) : std::fabs(q1);
        const double a = q1 / m;
        const double b = q2 / m;
        const double r = std::sqrt(a * a + b * b);
        const double a_plus_r = a + r;
        const double r_minus_a = r - a;
        const bool up = a >= 0.0;
        const double vx = up ? a_plus_r : b;
        const double vy = up ? b : r_minus_a;
        const double n = std::sqrt(vx * vx + vy * vy);
        const double gc = vx / n;
        const double gs = vy / n;
        const double dc = q1 < 0.0 ? 0.0 : 1.0;
        const double ds = q1 < 0.0 ? 1.0 : 0.0;
        const double tc = diagonal ? dc : gc;
        const double ts = diagonal ? ds : gs;
        c[k] = finite ? tc : nan;
        s[k] = finite ? ts : nan;
    }
}

void edge_row(const double* __restrict ca, const double* __restrict sa,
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

inline void turn(double& p, double& q, double c, double s) {
    const double np = p * c - q * s;
    const double nq = p * s + q * c;
    p = np;
    q = nq;
}

void cosine_row(const double* __restrict dc, const double* __restrict ds,
                const double* __restrict r1c, const double* __restrict r1s,
                const double* __restrict r0c, const double* __restrict r0s, std::size_t count,
                double* __restrict out) {
    for (std::size_t j = 0; j < count; ++j) {
        double p = dc[j];
        double q = ds[j];
        turn(p, q, r1c[j], r1s[j]);
        turn(p, q, dc[j + 1], -ds[j + 1]);
        turn(p, q, r0c[j], -r0s[j]);
        out[j] = ((p + p) + 1.0 - 1.0) * 0.5;
    }
}

void acute_row(const double* __restrict qa, const double* __restrict qb, std::size_t count,
               unsigned char* __restrict acute) {
    constexpr double lo = 1e-150;
    constexpr double hi = 1e150;
    for (std::size_t k = 0; k < count; ++k) {
        const double a1 = qa[2 * k], a2 = qa[2 * k + 1];
        const double b1 = qb[2 * k], b2 = qb[2 * k + 1];
        const double na = a1 * a1 + a2 * a2;
        const double nb = b1 * b1 + b2 * b2;
        const double p = a1 * b1 + a2 * b2;
        acute[k] = (na >= lo) & (na <= hi) & (nb >= lo) & (nb <= hi) & (p > 0.0) &
                   (p * p > 0.01 * (na * nb));
    }
}

constexpr ScanRows kernel_rows = {&axes_row, &edge_row, &cosine_row, &acute_row};

}  // namespace
}  // namespace kestrane::scan
