#include <array>
#include <string>

#include "core/error.hpp"
#include "grid3d/dynamics.hpp"

namespace kestrane::grid3d {

namespace {

constexpr std::size_t C = QField3D::kComponents;
using Mat3 = std::array<double, 9>;

Mat3 product(const Mat3& a, const Mat3& b) {
    Mat3 out{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
        }
    }
    return out;
}

// Storage positions of q11, q12, q13, q22, q23 in a row-major 3x3 matrix.
constexpr int kStored[C] = {0, 1, 2, 4, 5};

void check_same_grid(const char* what, const QField3D& q, std::uint64_t nx, std::uint64_t ny,
                     std::uint64_t nz, std::size_t count) {
    if (q.nx != nx || q.ny != ny || q.nz != nz || q.len() != count) {
        internal_failure(std::string(what) + ": the fields are on different grids");
    }
}

}  // namespace

QField3D corotation_3d(const VelocityField3D& u, const QField3D& q, double lambda) {
    check_same_grid("corotation_3d", q, u.nx, u.ny, u.nz, u.len());
    QField3D s{q.nx, q.ny, q.nz, q.dx, std::vector<double>(q.values.size())};
    const std::size_t n = q.len();
    for (std::size_t k = 0; k < n; ++k) {
        const auto [d, omega] = velocity_gradient(u, k);
        const Mat3 m = full_tensor(&q.values[C * k]);
        const Mat3 om = product(omega, m), mo = product(m, omega);
        const Mat3 dm = product(d, m), md = product(m, d);
        const double tr_md = md[0] + md[4] + md[8];
        for (std::size_t c = 0; c < C; ++c) {
            const int e = kStored[c];
            s.values[C * k + c] =
                om[e] - mo[e] + lambda * (dm[e] + md[e]) - 2.0 * lambda * m[e] * tr_md;
        }
    }
    return s;
}

QField3D beris_rhs_3d(const QField3D& q, const VelocityField3D* u, const ActiveNematicParams3D& p,
                      double t) {
    QField3D rhs = molecular_field_3d(q, p, t);
    for (double& v : rhs.values) v = p.gamma_r * v;
    if (u == nullptr) return rhs;

    const QField3D s = corotation_3d(*u, q, p.lambda_);
    const double h = 1.0 / (2.0 * q.dx);
    const std::size_t n = q.len();
    const double* v = q.values.data();
    for (std::size_t k = 0; k < n; ++k) {
        const auto nb = neighbours(q.nx, q.ny, q.nz, k);
        const double ux = u->values[3 * k], uy = u->values[3 * k + 1], uz = u->values[3 * k + 2];
        for (std::size_t c = 0; c < C; ++c) {
            rhs.values[C * k + c] += s.values[C * k + c] -
                                     ux * (v[C * nb.k[0] + c] - v[C * nb.k[1] + c]) * h -
                                     uy * (v[C * nb.k[2] + c] - v[C * nb.k[3] + c]) * h -
                                     uz * (v[C * nb.k[4] + c] - v[C * nb.k[5] + c]) * h;
        }
    }
    return rhs;
}

QField3D euler_update_3d(const QField3D& q, const QField3D& rhs, double dt) {
    check_same_grid("euler_update_3d", rhs, q.nx, q.ny, q.nz, q.len());
    QField3D out{q.nx, q.ny, q.nz, q.dx, std::vector<double>(q.values.size())};
    for (std::size_t k = 0; k < q.values.size(); ++k) out.values[k] = q.values[k] + rhs.values[k] * dt;
    return out;
}

}  // namespace kestrane::grid3d
