/*
 * Field-level Beris-Edwards operations on the 3D grid: the molecular field, the corotation term,
 * the full rate and an explicit Euler update. Each one first packs the parameters and the time
 * into beris::Scalars. per_vertex then visits every vertex in storage order, collects the vertex
 * and its six periodic neighbours through FieldAt, and writes five values per vertex into a fresh
 * field using beris_vertex.hpp's arithmetic. Functions that take a flow first check that Q and u
 * share a grid, and stop with an internal failure if they do not.
 */
#include <array>
#include <string>

#include "core/error.hpp"
#include "grid3d/beris_step.hpp"
#include "grid3d/beris_vertex.hpp"
#include "grid3d/dynamics.hpp"

namespace kestrane::grid3d {

namespace {

constexpr std::size_t C = QField3D::kComponents;

void check_same_grid(const char* what, const QField3D& q, std::uint64_t nx, std::uint64_t ny,
                     std::uint64_t nz, std::size_t count) {
    if (q.nx != nx || q.ny != ny || q.nz != nz || q.len() != count) {
        internal_failure(std::string(what) + ": the fields are on different grids");
    }
}

// Values at vertex k and its neighbours in the fields' own interleaved layout, for the
// per-vertex arithmetic of beris_vertex.hpp.
struct FieldAt {
    const double* qv;
    const double* uv;
    // Index n of q() and u() selects an entry here, so n = 0 is the vertex itself and 1 to 6 are
    // its neighbours.
    std::array<std::size_t, 7> k;  // the vertex, then +x, -x, +y, -y, +z, -z
    double q(int n, int c) const { return qv[C * k[n] + c]; }
    // uv is null when field_at is given no flow, so u() must not be called on such a FieldAt.
    double u(int n, int a) const { return uv[3 * k[n] + a]; }
};

FieldAt field_at(const QField3D& q, const VelocityField3D* u, std::size_t k) {
    const auto nb = neighbours(q.nx, q.ny, q.nz, k).k;
    return {q.values.data(), u != nullptr ? u->values.data() : nullptr,
            {k, nb[0], nb[1], nb[2], nb[3], nb[4], nb[5]}};
}

}  // namespace

beris::Scalars beris_scalars(const QField3D& q, const VelocityField3D* u,
                             const ActiveNematicParams3D& p, double t) {
    beris::Scalars s{};
    s.k_r = p.k_r;
    s.a_eff = p.a_eff();
    s.two_c = 2.0 * p.c_landau;
    s.three_b = 3.0 * p.b_landau;
    s.cubic = p.b_landau != 0.0;  // NaN counts as present
    // The differencing factors: inv_dx2 for second differences, and grad and adv as
    // central-difference factors 1/(2 dx); with dx = 0.5 both come to 1.0. Without a flow, grad is
    // left at 0.
    s.inv_dx2 = 1.0 / (q.dx * q.dx);
    const auto f = external_field_3d(p, t);
    for (std::size_t c = 0; c < C; ++c) s.f[c] = f[c];
    s.gamma_r = p.gamma_r;
    s.lambda = p.lambda_;
    s.two_lambda = 2.0 * p.lambda_;
    s.grad = u != nullptr ? 1.0 / (2.0 * u->dx) : 0.0;
    s.adv = 1.0 / (2.0 * q.dx);
    s.dt = p.dt;
    return s;
}

namespace {

// out[k] = term(at vertex k) for every vertex, five values each.
template <class Term>
QField3D per_vertex(const QField3D& q, const VelocityField3D* u, Term&& term) {
    QField3D out{q.nx, q.ny, q.nz, q.dx, std::vector<double>(q.values.size())};
    const std::size_t n = q.len();
    // The neighbour indices are recomputed for each vertex, and every output is written into newly
    // allocated storage, so q itself is only read.
    for (std::size_t k = 0; k < n; ++k) term(field_at(q, u, k), &out.values[C * k]);
    return out;
}

}  // namespace

QField3D molecular_field_3d(const QField3D& q, const ActiveNematicParams3D& p, double t) {
    // There is no second field to compare against, so the storage is checked against nx*ny*nz*C
    // directly.
    if (q.values.size() != checked_mul(vertex_count(q.nx, q.ny, q.nz), C)) {
        internal_failure("molecular_field_3d: the field's storage does not fit its grid");
    }
    const beris::Scalars s = beris_scalars(q, nullptr, p, t);
    return per_vertex(q, nullptr, [&](const FieldAt& at, double* h) {
        // s.cubic is fixed for the whole loop; testing it per vertex selects a specialised
        // instance without changing the result.
        if (s.cubic) {
            beris::molecular_at<double, true>(s, at, h);
        } else {
            beris::molecular_at<double, false>(s, at, h);
        }
    });
}

QField3D corotation_3d(const VelocityField3D& u, const QField3D& q, double lambda) {
    check_same_grid("corotation_3d", q, u.nx, u.ny, u.nz, u.len());
    beris::Scalars s{};
    s.lambda = lambda;
    s.two_lambda = 2.0 * lambda;
    s.grad = 1.0 / (2.0 * u.dx);
    return per_vertex(q, &u, [&](const FieldAt& at, double* out) {
        beris::corotation_at<double>(s, at, out);
    });
}

QField3D beris_rhs_3d(const QField3D& q, const VelocityField3D* u, const ActiveNematicParams3D& p,
                      double t) {
    // Without a flow, the rate is just gamma_r times the molecular field, with no flow-coupling
    // terms.
    if (u == nullptr) {
        QField3D rhs = molecular_field_3d(q, p, t);
        for (double& v : rhs.values) v = p.gamma_r * v;
        return rhs;
    }
    check_same_grid("beris_rhs_3d", q, u->nx, u->ny, u->nz, u->len());
    const beris::Scalars s = beris_scalars(q, u, p, t);
    return per_vertex(q, u, [&](const FieldAt& at, double* rate) {
        if (s.cubic) {
            beris::rate_at<double, true>(s, at, rate);
        } else {
            beris::rate_at<double, false>(s, at, rate);
        }
    });
}

QField3D euler_update_3d(const QField3D& q, const QField3D& rhs, double dt) {
    // rhs must have q's dimensions and length. Each value becomes q + rhs*dt, e.g. 0.1 + 2*0.01 =
    // 0.12.
    check_same_grid("euler_update_3d", rhs, q.nx, q.ny, q.nz, q.len());
    QField3D out{q.nx, q.ny, q.nz, q.dx, std::vector<double>(q.values.size())};
    for (std::size_t k = 0; k < q.values.size(); ++k) out.values[k] = q.values[k] + rhs.values[k] * dt;
    return out;
}

}  // namespace kestrane::grid3d
