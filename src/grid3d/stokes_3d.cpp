#include "grid3d/stokes_3d.hpp"

#include "core/error.hpp"
#include "grid3d/step_kernels.hpp"

namespace kestrane::grid3d {

namespace {

// f = -zeta div Q by central differences over 2 dx, fx + i fy and fz per vertex, walked row
// by row with the neighbouring rows found once per row.
void active_force(const QField3D& q, double zeta_eff, Complex* fxy, Complex* fz) {
    constexpr std::size_t C = QField3D::kComponents;
    const std::size_t nx = q.nx, ny = q.ny, nz = q.nz;
    const double h = 2.0 * q.dx;
    const double zeta = zeta_eff;
    const double* v = q.values.data();
    for (std::size_t i = 0; i < nx; ++i) {
        const std::size_t ip = i + 1 == nx ? 0 : i + 1, im = i == 0 ? nx - 1 : i - 1;
        for (std::size_t j = 0; j < ny; ++j) {
            const std::size_t jp = j + 1 == ny ? 0 : j + 1, jm = j == 0 ? ny - 1 : j - 1;
            const std::size_t row = (i * ny + j) * nz;
            const double* xp = v + C * (ip * ny + j) * nz;
            const double* xm = v + C * (im * ny + j) * nz;
            const double* yp = v + C * (i * ny + jp) * nz;
            const double* ym = v + C * (i * ny + jm) * nz;
            const double* here = v + C * row;
            for (std::size_t l = 0; l < nz; ++l) {
                const std::size_t lp = l + 1 == nz ? 0 : l + 1, lm = l == 0 ? nz - 1 : l - 1;
                const double* zp = here + C * lp;
                const double* zm = here + C * lm;
                const std::size_t o = C * l;
                // d_axis of component c: the difference of the axis' two neighbours over 2 dx.
                const auto dx_ = [&](std::size_t c) { return (xp[o + c] - xm[o + c]) / h; };
                const auto dy_ = [&](std::size_t c) { return (yp[o + c] - ym[o + c]) / h; };
                const auto dz_ = [&](std::size_t c) { return (zp[c] - zm[c]) / h; };
                const double dz33 = (-(zp[0] + zp[3]) - -(zm[0] + zm[3])) / h;
                const double x = -zeta * (dx_(0) + dy_(1) + dz_(2));
                const double y = -zeta * (dx_(1) + dy_(3) + dz_(4));
                const double z = -zeta * (dx_(2) + dy_(4) + dz33);
                fxy[row + l] = Complex(x, y);
                fz[row + l] = Complex(z, 0.0);
            }
        }
    }
}

}  // namespace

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
    solve(q, p, u, widest_kernels());
}

void StokesSolver3D::solve(const QField3D& q, const ActiveNematicParams3D& p, VelocityField3D& u,
                           const StepKernels& kernels) {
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
    // Every value is written below; a kept field serves as it is.
    u.values.resize(checked_mul(3, n));
    if (n == 0) return;

    Complex* fxy = force_.data();
    Complex* fz = fxy + n;
    active_force(q, p.zeta_eff, fxy, fz);
    forward_->execute(force_);

    const std::vector<double> kxs = central_wavenumbers(nx_, q.dx);
    const std::vector<double> kys = central_wavenumbers(ny_, q.dx);
    const std::vector<double> kzs = central_wavenumbers(nz_, q.dx);
    Complex* uxy = velocity_.data();
    Complex* uz = uxy + n;
    for (std::size_t a = 0; a < nx_; ++a) {
        const std::size_t ma = mirror_mode(a, nx_);
        for (std::size_t b = 0; b < ny_; ++b) {
            const std::size_t mb = mirror_mode(b, ny_);
            kernels.stokes_row({fxy, fz, uxy, uz, (a * ny_ + b) * nz_, (ma * ny_ + mb) * nz_, nz_,
                                kxs[a], kys[b], kzs.data(), p.eta});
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

VelocityField3D stokes_solve_3d(const QField3D& q, const ActiveNematicParams3D& p) {
    StokesSolver3D solver(q.nx, q.ny, q.nz);
    VelocityField3D u;
    solver.solve(q, p, u);
    return u;
}

}  // namespace kestrane::grid3d
