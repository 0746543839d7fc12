// How a flow acts on the Q field: first-order upwind advection and the rotation term
// (co-rotation with the vorticity plus flow alignment), per vertex and as whole fields, and
// the hydrodynamic rate that combines them with the molecular field.
#pragma once

#include <cstddef>

#include "core/field2d.hpp"
#include "core/params2d.hpp"
#include "grid2d/molecular_field.hpp"

namespace kestrane {

// The grids of a Q (or scalar) field and a velocity field must agree; an internal failure
// naming both otherwise.
void require_same_grid(std::uint64_t nx, std::uint64_t ny, const VelocityField2D& u,
                       const char* what);

// Upwind difference of component m of the interleaved field f (`width` values per vertex)
// at vertex k along one axis: backward when the velocity component is >= 0, else forward.
// Both are formed so that the choice is a select, not a branch on the flow's sign.
[[gnu::always_inline]] inline double
upwind(const double* f, std::size_t width, std::size_t k, std::size_t next, std::size_t prev,
       std::size_t m, double velocity) {
    const double here = f[width * k + m];
    const double backward = here - f[width * prev + m];
    const double forward = f[width * next + m] - here;
    return velocity >= 0.0 ? backward : forward;
}

// A(Q, u) at vertex k: (Dy / dx) uy + ux (Dx / dx), by_dx dividing by the velocity field's dx.
template <class By>
[[gnu::always_inline]] inline Pair2
advection_at(const double* q, const double* u, std::size_t k, std::size_t xp, std::size_t xm,
             std::size_t yp, std::size_t ym, By by_dx) {
    const double ux = u[2 * k];
    const double uy = u[2 * k + 1];
    Pair2 a;
    a.v1 = by_dx(upwind(q, 2, k, yp, ym, 0, uy)) * uy + ux * by_dx(upwind(q, 2, k, xp, xm, 0, ux));
    a.v2 = by_dx(upwind(q, 2, k, yp, ym, 1, uy)) * uy + ux * by_dx(upwind(q, 2, k, xp, xm, 1, ux));
    return a;
}

// S(Q, u) at vertex k, with central differences of u divided by 2 dx (the Q field's).
template <class By>
[[gnu::always_inline]] inline Pair2
rotation_at(const double* q, const double* u, std::size_t k, std::size_t xp, std::size_t xm,
            std::size_t yp, std::size_t ym, By by_two_dx, double lambda) {
    const double gxu = by_two_dx(u[2 * xp] - u[2 * xm]);
    const double gyu = by_two_dx(u[2 * yp] - u[2 * ym]);
    const double gxv = by_two_dx(u[2 * xp + 1] - u[2 * xm + 1]);
    const double gyv = by_two_dx(u[2 * yp + 1] - u[2 * ym + 1]);
    const double omega = ((gxv - gyu) * 0.5) * 2.0;
    const double e = (gxv + gyu) * 0.5;
    const double q1 = q[2 * k];
    const double q2 = q[2 * k + 1];
    const double a = gxu * q1 + e * q2;
    const double b = (2.0 * e) * q2 + (gxu - gyv) * q1;
    return {lambda * ((a + a) - b) - omega * q2, lambda * ((gyv + gxu) * q2) + omega * q1};
}

// R(Q) = (gamma_r H(Q) + S(Q, u)) + (-1) A(Q, u) at vertex k.
struct HydroCoefficients {
    MolecularCoefficients molecular;
    double gamma_r;
    double lambda;
    double two_dx;   // 2 dx of the Q field
    double dx_flow;  // dx of the velocity field
    // Every divisor a power of two with a power-of-two inverse (Divisor<true> applies).
    bool exact_inverses() const {
        return has_exact_inverse(molecular.dd) && has_exact_inverse(two_dx) &&
               has_exact_inverse(dx_flow);
    }
};

inline HydroCoefficients hydro_coefficients(const QField2D& q, const VelocityField2D& u,
                                            const ActiveNematicParams& p) {
    return {molecular_coefficients(q, p), p.gamma_r, p.lambda_, 2.0 * q.dx, u.dx};
}

template <bool Exact>
[[gnu::always_inline]] inline Pair2
hydro_rate_at(const double* q, const double* u, std::size_t k, std::size_t xp, std::size_t xm,
              std::size_t yp, std::size_t ym, const HydroCoefficients& c) {
    using By = Divisor<Exact>;
    const Pair2 h = molecular_at(q, k, xp, xm, yp, ym, c.molecular, By::of(c.molecular.dd));
    const Pair2 s = rotation_at(q, u, k, xp, xm, yp, ym, By::of(c.two_dx), c.lambda);
    const Pair2 a = advection_at(q, u, k, xp, xm, yp, ym, By::of(c.dx_flow));
    return {(c.gamma_r * h.v1 + s.v1) + -1.0 * a.v1, (c.gamma_r * h.v2 + s.v2) + -1.0 * a.v2};
}

// Whole-field forms on q's grid; u must be on the same grid.
QField2D advection_term(const QField2D& q, const VelocityField2D& u);
QField2D rotation_term(const QField2D& q, const VelocityField2D& u, double lambda);
QField2D hydro_rate(const QField2D& q, const VelocityField2D& u, const ActiveNematicParams& p);

// out = q + dt R(q) with the flow u; out is resized to q's grid (it must not be q).
void hydro_euler_update(const QField2D& q, const VelocityField2D& u,
                        const ActiveNematicParams& p, QField2D& out);

}  // namespace kestrane
