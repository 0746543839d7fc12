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
inline double upwind(const double* f, std::size_t width, std::size_t k, std::size_t next,
                     std::size_t prev, std::size_t m, double velocity) {
    return velocity >= 0.0 ? f[width * k + m] - f[width * prev + m]
                           : f[width * next + m] - f[width * k + m];
}

// A(Q, u) at vertex k: (Dy / dx) uy + ux (Dx / dx), dx the velocity field's spacing.
inline Pair2 advection_at(const double* q, const double* u, std::size_t k, std::size_t xp,
                          std::size_t xm, std::size_t yp, std::size_t ym, double dx) {
    const double ux = u[2 * k];
    const double uy = u[2 * k + 1];
    Pair2 a;
    a.v1 = (upwind(q, 2, k, yp, ym, 0, uy) / dx) * uy + ux * (upwind(q, 2, k, xp, xm, 0, ux) / dx);
    a.v2 = (upwind(q, 2, k, yp, ym, 1, uy) / dx) * uy + ux * (upwind(q, 2, k, xp, xm, 1, ux) / dx);
    return a;
}

// S(Q, u) at vertex k, with central differences of u over two_dx = 2 dx (the Q field's).
inline Pair2 rotation_at(const double* q, const double* u, std::size_t k, std::size_t xp,
                         std::size_t xm, std::size_t yp, std::size_t ym, double two_dx,
                         double lambda) {
    const double gxu = (u[2 * xp] - u[2 * xm]) / two_dx;
    const double gyu = (u[2 * yp] - u[2 * ym]) / two_dx;
    const double gxv = (u[2 * xp + 1] - u[2 * xm + 1]) / two_dx;
    const double gyv = (u[2 * yp + 1] - u[2 * ym + 1]) / two_dx;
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
};

inline HydroCoefficients hydro_coefficients(const QField2D& q, const VelocityField2D& u,
                                            const ActiveNematicParams& p) {
    return {molecular_coefficients(q, p), p.gamma_r, p.lambda_, 2.0 * q.dx, u.dx};
}

inline Pair2 hydro_rate_at(const double* q, const double* u, std::size_t k, std::size_t xp,
                           std::size_t xm, std::size_t yp, std::size_t ym,
                           const HydroCoefficients& c) {
    const Pair2 h = molecular_at(q, k, xp, xm, yp, ym, c.molecular);
    const Pair2 s = rotation_at(q, u, k, xp, xm, yp, ym, c.two_dx, c.lambda);
    const Pair2 a = advection_at(q, u, k, xp, xm, yp, ym, c.dx_flow);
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
