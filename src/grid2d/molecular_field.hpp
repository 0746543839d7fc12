// The molecular field at one vertex, shared by every 2D step (the dry step's whole-field
// operator, the hydrodynamic and coupled steps), so that all of them form it in one order.
#pragma once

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

// One component m of the five-point Laplacian at vertex k; y holds interleaved (q1, q2) pairs
// and xp, xm, yp, ym are the neighbouring vertices.
inline double lap_component(const double* y, std::size_t k, std::size_t xp, std::size_t xm,
                            std::size_t yp, std::size_t ym, int m, double dd) {
    return ((((y[2 * xp + m] + y[2 * xm + m]) + y[2 * yp + m]) + y[2 * ym + m]) -
            4.0 * y[2 * k + m]) /
           dd;
}

struct Pair2 {
    double v1;
    double v2;
};

// H = k_r lap Q - a' Q - Q (|q|^2 c') at vertex k.
inline Pair2 molecular_at(const double* y, std::size_t k, std::size_t xp, std::size_t xm,
                          std::size_t yp, std::size_t ym, const MolecularCoefficients& c) {
    const double q1 = y[2 * k];
    const double q2 = y[2 * k + 1];
    const double cubic = (q1 * q1 + q2 * q2) * c.c1;
    return {(c.k_r * lap_component(y, k, xp, xm, yp, ym, 0, c.dd) - c.a1 * q1) - q1 * cubic,
            (c.k_r * lap_component(y, k, xp, xm, yp, ym, 1, c.dd) - c.a1 * q2) - q2 * cubic};
}

}  // namespace kestrane
