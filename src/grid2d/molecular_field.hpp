// The molecular field at one vertex, shared by every 2D step (the dry step's whole-field
// operator, the hydrodynamic and coupled steps), so that all of them form it in one order.
#pragma once

#include <cmath>
#include <cstddef>

#include "core/field2d.hpp"
#include "core/params2d.hpp"

namespace kestrane {

struct MolecularCoefficients {
    double k_r;
    double a1;  // 2 * a_eff
    double c1;  // 4 * c_landau
    double dd;  // dx * dx of the field
};

inline MolecularCoefficients molecular_coefficients(const QField2D& q,
                                                    const ActiveNematicParams& p) {
    return {p.k_r, 2.0 * (p.zeta_eff * -0.5 + p.a_landau), 4.0 * p.c_landau, q.dx * q.dx};
}

// Division by a fixed d. Where d and 1/d are both powers of two, multiplying by 1/d rounds the
// same exact quotient, so Divisor<true> gives the bits of Divisor<false> without a division.
inline bool has_exact_inverse(double d) {
    const double inv = 1.0 / d;
    int exponent = 0;
    return std::isfinite(d) && std::isfinite(inv) && std::frexp(d, &exponent) == 0.5 &&
           std::frexp(inv, &exponent) == 0.5;
}

template <bool Exact>
struct Divisor;

template <>
struct Divisor<false> {
    double d;
    static Divisor of(double d) { return {d}; }
    double operator()(double x) const { return x / d; }
};

template <>
struct Divisor<true> {
    double inv;
    static Divisor of(double d) { return {1.0 / d}; }
    double operator()(double x) const { return x * inv; }
};

// One component m of the five-point Laplacian at vertex k; y holds interleaved (q1, q2) pairs
// and xp, xm, yp, ym are the neighbouring vertices; by_dd divides by dx * dx.
template <class By>
[[gnu::always_inline]] inline double
lap_component(const double* y, std::size_t k, std::size_t xp, std::size_t xm, std::size_t yp,
              std::size_t ym, int m, By by_dd) {
    return by_dd((((y[2 * xp + m] + y[2 * xm + m]) + y[2 * yp + m]) + y[2 * ym + m]) -
                 4.0 * y[2 * k + m]);
}

struct Pair2 {
    double v1;
    double v2;
};

// H = k_r lap Q - a' Q - Q (|q|^2 c') at vertex k.
template <class By>
[[gnu::always_inline]] inline Pair2
molecular_at(const double* y, std::size_t k, std::size_t xp, std::size_t xm, std::size_t yp,
             std::size_t ym, const MolecularCoefficients& c, By by_dd) {
    const double q1 = y[2 * k];
    const double q2 = y[2 * k + 1];
    const double cubic = (q1 * q1 + q2 * q2) * c.c1;
    return {(c.k_r * lap_component(y, k, xp, xm, yp, ym, 0, by_dd) - c.a1 * q1) - q1 * cubic,
            (c.k_r * lap_component(y, k, xp, xm, yp, ym, 1, by_dd) - c.a1 * q2) - q2 * cubic};
}

}  // namespace kestrane
