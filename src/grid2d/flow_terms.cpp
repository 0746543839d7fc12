#include "grid2d/flow_terms.hpp"

#include <string>

#include "core/error.hpp"
#include "grid2d/stencil.hpp"

namespace kestrane {

namespace {

std::string grid_text(std::uint64_t nx, std::uint64_t ny) {
    return std::to_string(nx) + "x" + std::to_string(ny);
}

void require_consistent(const QField2D& q, const VelocityField2D& u) {
    require_same_grid(q.nx, q.ny, u, "Q field");
    const std::size_t size = checked_mul(2, vertex_count(q.nx, q.ny));
    if (q.values.size() != size || u.values.size() != size) {
        internal_failure("field value count must equal nx * ny");
    }
}

template <class Term>
QField2D whole_field(const QField2D& q, const VelocityField2D& u, Term&& term) {
    require_consistent(q, u);
    QField2D out{q.nx, q.ny, q.dx, std::vector<double>(q.values.size())};
    double* o = out.values.data();
    for_each_vertex(q.nx, q.ny, [&](std::size_t k, std::size_t xp, std::size_t xm,
                                    std::size_t yp, std::size_t ym) {
        const Pair2 t = term(k, xp, xm, yp, ym);
        o[2 * k] = t.v1;
        o[2 * k + 1] = t.v2;
    });
    return out;
}

}  // namespace

void require_same_grid(std::uint64_t nx, std::uint64_t ny, const VelocityField2D& u,
                       const char* what) {
    if (u.nx != nx || u.ny != ny) {
        internal_failure(std::string("velocity field grid ") + grid_text(u.nx, u.ny) +
                         " differs from the " + what + " grid " + grid_text(nx, ny));
    }
}

QField2D advection_term(const QField2D& q, const VelocityField2D& u) {
    const double* y = q.values.data();
    const double* v = u.values.data();
    return whole_field(q, u, [&](std::size_t k, std::size_t xp, std::size_t xm, std::size_t yp,
                                 std::size_t ym) {
        return advection_at(y, v, k, xp, xm, yp, ym, Divisor<false>::of(u.dx));
    });
}

QField2D rotation_term(const QField2D& q, const VelocityField2D& u, double lambda) {
    const double* y = q.values.data();
    const double* v = u.values.data();
    const auto by_two_dx = Divisor<false>::of(2.0 * q.dx);
    return whole_field(q, u, [&](std::size_t k, std::size_t xp, std::size_t xm, std::size_t yp,
                                 std::size_t ym) {
        return rotation_at(y, v, k, xp, xm, yp, ym, by_two_dx, lambda);
    });
}

QField2D hydro_rate(const QField2D& q, const VelocityField2D& u, const ActiveNematicParams& p) {
    const double* y = q.values.data();
    const double* v = u.values.data();
    const HydroCoefficients c = hydro_coefficients(q, u, p);
    return whole_field(q, u, [&](std::size_t k, std::size_t xp, std::size_t xm, std::size_t yp,
                                 std::size_t ym) {
        return hydro_rate_at<false>(y, v, k, xp, xm, yp, ym, c);
    });
}

namespace {

template <bool Exact>
void euler_update(const double* y, const double* v, std::size_t nx, std::size_t ny,
                  const HydroCoefficients& c, double dt, double* o) {
    // Inlined into the walk so that its interior loop is one straight loop body.
    for_each_vertex(nx, ny, [&](std::size_t k, std::size_t xp, std::size_t xm, std::size_t yp,
                                std::size_t ym) __attribute__((always_inline)) {
        const Pair2 r = hydro_rate_at<Exact>(y, v, k, xp, xm, yp, ym, c);
        o[2 * k] = y[2 * k] + dt * r.v1;
        o[2 * k + 1] = y[2 * k + 1] + dt * r.v2;
    });
}

}  // namespace

void hydro_euler_update(const QField2D& q, const VelocityField2D& u,
                        const ActiveNematicParams& p, QField2D& out) {
    require_consistent(q, u);
    out.nx = q.nx;
    out.ny = q.ny;
    out.dx = q.dx;
    out.values.resize(q.values.size());
    const HydroCoefficients c = hydro_coefficients(q, u, p);
    const double* y = q.values.data();
    const double* v = u.values.data();
    double* o = out.values.data();
    if (c.exact_inverses()) {
        euler_update<true>(y, v, q.nx, q.ny, c, p.dt, o);
    } else {
        euler_update<false>(y, v, q.nx, q.ny, c, p.dt, o);
    }
}

}  // namespace kestrane
