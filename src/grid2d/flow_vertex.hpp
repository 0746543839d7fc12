// The per-vertex arithmetic of the 2D flow: the molecular field, the upwind advection, the
// rotation term and the hydrodynamic rate, written once for one vertex (T = double) and for
// W vertices side by side (T = a GCC vector of W doubles, one vertex per lane). Every lane
// goes through exactly the operations of the one-vertex form, in its order, so all widths
// give the same bits. Internal linkage throughout, so that builds for different instruction
// sets never mix; included by the translation units that build a kernel.
//
// Values come through an accessor `at` with at.q(n, m) and at.u(n, m), component m (0, 1) of
// the Q field and of the flow at the vertex (n = kHere) or at a neighbour (i+1, j), (i-1, j),
// (i, j+1), (i, j-1).
#pragma once

#include <cstddef>

#include "grid2d/flow_coefficients.hpp"

namespace kestrane::flow {
namespace {

enum Neighbour : int { kHere = 0, kXp, kXm, kYp, kYm };

// x / d, or x times 1/d where that rounds the same (see has_exact_inverse).
template <bool Exact>
struct By {
    double v;  // d, or 1/d when Exact
    static By of(double d) { return {Exact ? 1.0 / d : d}; }
    template <class T>
    [[gnu::always_inline]] T operator()(T x) const {
        if constexpr (Exact) {
            return x * v;
        } else {
            return x / v;
        }
    }
};

template <class T>
struct Pair {
    T v1, v2;
};

// Component m of the five-point Laplacian, divided by dx^2 through by_dd.
template <class T, class At, class B>
[[gnu::always_inline]] inline T lap(const At& at, int m, B by_dd) {
    return by_dd((((at.q(kXp, m) + at.q(kXm, m)) + at.q(kYp, m)) + at.q(kYm, m)) - 4.0 * at.q(kHere, m));
}

// H = k_r lap Q - a' Q - Q (|q|^2 c').
template <class T, class At, class B>
[[gnu::always_inline]] inline Pair<T> molecular(const At& at, const MolecularCoefficients& c, B by_dd) {
    const T q1 = at.q(kHere, 0);
    const T q2 = at.q(kHere, 1);
    const T cubic = (q1 * q1 + q2 * q2) * c.c1;
    return {(c.k_r * lap<T>(at, 0, by_dd) - c.a1 * q1) - q1 * cubic,
            (c.k_r * lap<T>(at, 1, by_dd) - c.a1 * q2) - q2 * cubic};
}

// The upwind difference at `here` along an axis: backward when the velocity component is >= 0,
// else forward; both are formed, so that the choice is a select, not a branch.
template <class T>
[[gnu::always_inline]] inline T upwind(T here, T next, T prev, T velocity) {
    const T backward = here - prev;
    const T forward = next - here;
    return velocity >= 0.0 ? backward : forward;
}

// A(Q, u) = (Dy / dx) uy + ux (Dx / dx), by_dx dividing by the flow's dx.
template <class T, class At, class B>
[[gnu::always_inline]] inline Pair<T> advection(const At& at, B by_dx) {
    const T ux = at.u(kHere, 0);
    const T uy = at.u(kHere, 1);
    const auto along_y = [&](int m) { return upwind<T>(at.q(kHere, m), at.q(kYp, m), at.q(kYm, m), uy); };
    const auto along_x = [&](int m) { return upwind<T>(at.q(kHere, m), at.q(kXp, m), at.q(kXm, m), ux); };
    return {by_dx(along_y(0)) * uy + ux * by_dx(along_x(0)),
            by_dx(along_y(1)) * uy + ux * by_dx(along_x(1))};
}

// S(Q, u) with central differences of u divided by 2 dx (the Q field's).
template <class T, class At, class B>
[[gnu::always_inline]] inline Pair<T> rotation(const At& at, B by_two_dx, double lambda) {
    const T gxu = by_two_dx(at.u(kXp, 0) - at.u(kXm, 0));
    const T gyu = by_two_dx(at.u(kYp, 0) - at.u(kYm, 0));
    const T gxv = by_two_dx(at.u(kXp, 1) - at.u(kXm, 1));
    const T gyv = by_two_dx(at.u(kYp, 1) - at.u(kYm, 1));
    const T omega = ((gxv - gyu) * 0.5) * 2.0;
    const T e = (gxv + gyu) * 0.5;
    const T q1 = at.q(kHere, 0);
    const T q2 = at.q(kHere, 1);
    const T a = gxu * q1 + e * q2;
    const T b = (2.0 * e) * q2 + (gxu - gyv) * q1;
    return {lambda * ((a + a) - b) - omega * q2, lambda * ((gyv + gxu) * q2) + omega * q1};
}

// R(Q) = (gamma_r H(Q) + S(Q, u)) + (-1) A(Q, u).
template <class T, bool Exact, class At>
[[gnu::always_inline]] inline Pair<T> hydro_rate(const At& at, const HydroCoefficients& c) {
    const Pair<T> h = molecular<T>(at, c.molecular, By<Exact>::of(c.molecular.dd));
    const Pair<T> s = rotation<T>(at, By<Exact>::of(c.two_dx), c.lambda);
    const Pair<T> a = advection<T>(at, By<Exact>::of(c.dx_flow));
    return {(c.gamma_r * h.v1 + s.v1) + -1.0 * a.v1, (c.gamma_r * h.v2 + s.v2) + -1.0 * a.v2};
}

// Q + dt R(Q).
template <class T, bool Exact, class At>
[[gnu::always_inline]] inline Pair<T> euler(const At& at, const HydroCoefficients& c, double dt) {
    const Pair<T> r = hydro_rate<T, Exact>(at, c);
    return {at.q(kHere, 0) + dt * r.v1, at.q(kHere, 1) + dt * r.v2};
}

// Values at vertex k and its neighbours of fields of interleaved pairs, by vertex index.
struct IndexAt {
    const double* qv;
    const double* uv;
    std::size_t k[5];  // the vertex, then (i+1, j), (i-1, j), (i, j+1), (i, j-1)
    double q(int n, int m) const { return qv[2 * k[n] + m]; }
    double u(int n, int m) const { return uv[2 * k[n] + m]; }
};

}  // namespace
}  // namespace kestrane::flow
