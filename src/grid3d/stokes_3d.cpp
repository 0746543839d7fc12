#include "grid3d/stokes_3d.hpp"

#include "core/error.hpp"

namespace kestrane::grid3d {

StokesSolver3D::StokesSolver3D(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz)
    : nx_(nx), ny_(ny), nz_(nz) {
    const std::size_t n = vertex_count(nx, ny, nz);
    if (n == 0) return;
    force_ = ComplexBuffer(checked_mul(2, n));
    velocity_ = ComplexBuffer(checked_mul(2, n));
    forward_.emplace(nx, ny, nz, 2, FftDirection::Forward);
    inverse_.emplace(nx, ny, nz, 2, FftDirection::Inverse);
}

// The three force components are real, so fx and fy travel as the real and imaginary parts
// of one transform and are split by conjugate symmetry; ux and uy come back the same way.
// The projection is real and even in k, so the velocity spectra keep that symmetry and the
// real and imaginary parts of the inverse transform are ux and uy up to rounding.
void StokesSolver3D::solve(const QField3D& q, const ActiveNematicParams3D& p, VelocityField3D& u) {
    if (q.nx != nx_ || q.ny != ny_ || q.nz != nz_) {
        internal_failure("3D Stokes solver planned for another grid");
    }
    const std::size_t n = vertex_count(q.nx, q.ny, q.nz);
    if (q.values.size() != checked_mul(QField3D::kComponents, n)) {
        internal_failure("QField3D value count must equal 5 * nx * ny * nz");
    }
    u.nx = q.nx;
    u.ny = q.ny;
    u.nz = q.nz;
    u.dx = q.dx;
    u.values.assign(checked_mul(3, n), 0.0);
    if (n == 0) return;

    Complex* fxy = force_.data();
    Complex* fz = fxy + n;
    for (std::size_t k = 0; k < n; ++k) {
        const auto f = active_force_3d(q, p.zeta_eff, k);
        fxy[k] = Complex(f[0], f[1]);
        fz[k] = Complex(f[2], 0.0);
    }
    forward_->execute(force_);

    const std::vector<double> kxs = central_wavenumbers(nx_, q.dx);
    const std::vector<double> kys = central_wavenumbers(ny_, q.dx);
    const std::vector<double> kzs = central_wavenumbers(nz_, q.dx);
    const double eta = p.eta;
    Complex* uxy = velocity_.data();
    Complex* uz = uxy + n;
    for (std::size_t a = 0; a < nx_; ++a) {
        const std::size_t ma = mirror_mode(a, nx_);
        for (std::size_t b = 0; b < ny_; ++b) {
            const std::size_t mb = mirror_mode(b, ny_);
            const std::size_t row = (a * ny_ + b) * nz_;
            const std::size_t mirror_row = (ma * ny_ + mb) * nz_;
            for (std::size_t c = 0; c < nz_; ++c) {
                const std::size_t e = row + c;
                const Complex zp = fxy[e];
                const Complex zm = std::conj(fxy[mirror_row + mirror_mode(c, nz_)]);
                const Complex fx = (zp + zm) * 0.5;
                const Complex fy = Complex(0.0, -0.5) * (zp - zm);
                const FlowMode m = stokes_mode(kxs[a], kys[b], kzs[c], fx, fy, fz[e], eta);
                uxy[e] = m.ux + Complex(0.0, 1.0) * m.uy;
                uz[e] = m.uz;
            }
        }
    }
    inverse_->execute(velocity_);

    const double inv = 1.0 / static_cast<double>(n);
    double* out = u.values.data();
    for (std::size_t k = 0; k < n; ++k) {
        out[3 * k] = uxy[k].real() * inv;
        out[3 * k + 1] = uxy[k].imag() * inv;
        out[3 * k + 2] = uz[k].real() * inv;
    }
}

std::array<double, 3> active_force_3d(const QField3D& q, double zeta, std::size_t k) {
    const double h = 2.0 * q.dx;
    const double* v = q.values.data();
    const auto nb = neighbours(q.nx, q.ny, q.nz, k).k;
    auto d = [&](std::size_t axis, std::size_t c) {
        return (v[5 * nb[2 * axis] + c] - v[5 * nb[2 * axis + 1] + c]) / h;
    };
    auto d33 = [&](std::size_t axis) {
        const double* a = v + 5 * nb[2 * axis];
        const double* b = v + 5 * nb[2 * axis + 1];
        return (-(a[0] + a[3]) - -(b[0] + b[3])) / h;
    };
    return {-zeta * (d(0, 0) + d(1, 1) + d(2, 2)), -zeta * (d(0, 1) + d(1, 3) + d(2, 4)),
            -zeta * (d(0, 2) + d(1, 4) + d33(2))};
}

FlowMode stokes_mode(double kx, double ky, double kz, Complex fx, Complex fy, Complex f3, double eta) {
    const double k2 = kx * kx + ky * ky + kz * kz;
    if (k2 < 1e-14) return {Complex(0.0, 0.0), Complex(0.0, 0.0), Complex(0.0, 0.0)};
    const Complex w = kx * fx + ky * fy + kz * f3;
    const double scale = eta * k2;
    return {(fx - kx * w / k2) / scale, (fy - ky * w / k2) / scale, (f3 - kz * w / k2) / scale};
}

VelocityField3D stokes_solve_3d(const QField3D& q, const ActiveNematicParams3D& p) {
    StokesSolver3D solver(q.nx, q.ny, q.nz);
    VelocityField3D u;
    solver.solve(q, p, u);
    return u;
}

}  // namespace kestrane::grid3d
