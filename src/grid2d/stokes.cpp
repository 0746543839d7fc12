#include "grid2d/stokes.hpp"

#include <string>

#include "core/error.hpp"
#include "grid2d/wavenumbers.hpp"

namespace kestrane {

namespace {

std::size_t mirror(std::size_t a, std::size_t n) { return a == 0 ? 0 : n - a; }

}  // namespace

StokesSolver::StokesSolver(std::uint64_t nx, std::uint64_t ny) : nx_(nx), ny_(ny) {
    const std::size_t n = vertex_count(nx, ny);
    if (n == 0) return;
    spectra_ = ComplexBuffer(checked_mul(3, n));
    forward_.emplace(nx, ny, 1, FftDirection::Forward);
    inverse_.emplace(nx, ny, 1, FftDirection::Inverse);
}

// Both stress components are real and both velocity components are the real parts of their
// inverse transforms, so one complex transform each way carries the pair: sigma1 + i sigma2
// forward, split by conjugate symmetry; u and v reduced to their conjugate-symmetric parts
// (whose inverse transforms are exactly those real parts) and sent back as u + i v. This is
// the same computation as four separate transforms, up to rounding.
void StokesSolver::solve(const QField2D& q, const ActiveNematicParams& p, VelocityField2D& u) {
    if (q.nx != nx_ || q.ny != ny_) internal_failure("Stokes solver planned for another grid");
    const std::size_t n = vertex_count(q.nx, q.ny);
    if (q.values.size() != checked_mul(2, n)) {
        internal_failure("QField2D value count must equal nx * ny");
    }
    u.nx = q.nx;
    u.ny = q.ny;
    u.dx = q.dx;
    u.values.resize(2 * n);
    if (n == 0) return;
    const std::vector<double>* zeta = p.zeta_field ? &*p.zeta_field : nullptr;
    if (zeta != nullptr && zeta->size() < n) {
        internal_failure("zeta_field has " + std::to_string(zeta->size()) +
                         " entries, fewer than the field's " + std::to_string(n) + " vertices");
    }

    // Complex numbers as pairs of doubles (re, im): plain loads and stores in the loops.
    double* packed = reinterpret_cast<double*>(spectra_.data());
    double* uh = packed + 2 * n;
    double* vh = uh + 2 * n;
    const double* y = q.values.data();
    for (std::size_t k = 0; k < n; ++k) {
        const double z = zeta != nullptr ? (*zeta)[k] : p.zeta_eff;
        packed[2 * k] = y[2 * k] * z;
        packed[2 * k + 1] = y[2 * k + 1] * z;
    }
    forward_->execute(spectra_);

    const std::vector<double> kxs = wavenumbers(nx_, q.dx);
    const std::vector<double> kys = wavenumbers(ny_, q.dx);
    const double eta = p.eta;
    for (std::size_t a = 0; a < nx_; ++a) {
        const double kx = kxs[a];
        const std::size_t ma = mirror(a, nx_) * ny_;
        for (std::size_t b = 0; b < ny_; ++b) {
            const double ky = kys[b];
            const double k2 = kx * kx + ky * ky;
            const std::size_t e = 2 * (a * ny_ + b);
            if (k2 < 1e-14) {
                uh[e] = uh[e + 1] = vh[e] = vh[e + 1] = 0.0;
                continue;
            }
            const std::size_t m = 2 * (ma + mirror(b, ny_));
            // sigma1 = (z + conj zm) / 2, sigma2 = (z - conj zm) / (2i)
            const double s1_re = (packed[e] + packed[m]) * 0.5;
            const double s1_im = (packed[e + 1] - packed[m + 1]) * 0.5;
            const double s2_re = (packed[e + 1] + packed[m + 1]) * 0.5;
            const double s2_im = (packed[m] - packed[e]) * 0.5;
            const double c1 = (2.0 * kx) * ky;
            const double c2 = ky * ky - kx * kx;
            const double d = (k2 * k2) * eta;
            const double psi_re = (c1 * s1_re + c2 * s2_re) / d;
            const double psi_im = (c1 * s1_im + c2 * s2_im) / d;
            // u = i ky psi, v = -i kx psi
            uh[e] = -(ky * psi_im);
            uh[e + 1] = ky * psi_re;
            vh[e] = kx * psi_im;
            vh[e + 1] = -(kx * psi_re);
        }
    }
    for (std::size_t a = 0; a < nx_; ++a) {
        const std::size_t ma = mirror(a, nx_) * ny_;
        for (std::size_t b = 0; b < ny_; ++b) {
            const std::size_t e = 2 * (a * ny_ + b);
            const std::size_t m = 2 * (ma + mirror(b, ny_));
            // (U + conj Um) / 2 + i (V + conj Vm) / 2
            const double hu_re = (uh[e] + uh[m]) * 0.5;
            const double hu_im = (uh[e + 1] - uh[m + 1]) * 0.5;
            const double hv_re = (vh[e] + vh[m]) * 0.5;
            const double hv_im = (vh[e + 1] - vh[m + 1]) * 0.5;
            packed[e] = hu_re - hv_im;
            packed[e + 1] = hu_im + hv_re;
        }
    }
    inverse_->execute(spectra_);

    const double count = static_cast<double>(n);
    double* v = u.values.data();
    for (std::size_t k = 0; k < 2 * n; ++k) v[k] = packed[k] / count;
}

VelocityField2D stokes_solve(const QField2D& q, const ActiveNematicParams& p) {
    StokesSolver solver(q.nx, q.ny);
    VelocityField2D u;
    solver.solve(q, p, u);
    return u;
}

}  // namespace kestrane
