/*
 * Advances the lipid fraction by one spectral ETD1 step on a periodic 3D grid. The constructor
 * builds the buffers and both FFT plans once per grid, or none for an empty grid. Each step packs
 * phi and its drive into one complex array and transforms it forward. It then separates the two
 * spectra per mode, applies the cached per-mode factors, and transforms back, scaling by 1/n. The
 * factors are rebuilt only when dx, dt, m_l or kappa_ch differ from the cached key. ch_step_3d
 * wraps a throwaway stepper for one-off use.
 */
#include "grid3d/ch_3d.hpp"

#include <cmath>
#include <cstring>
#include <string>

#include "core/error.hpp"

namespace kestrane::grid3d {

CahnHilliard3D::CahnHilliard3D(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz)
    : nx_(nx), ny_(ny), nz_(nz) {
    const std::size_t n = vertex_count(nx, ny, nz);
    // With no vertices, the plans and buffers stay empty; step returns before touching them.
    if (n == 0) return;
    packed_ = ComplexBuffer(n);
    result_ = ComplexBuffer(n);
    forward_.emplace(nx, ny, nz, 1, FftDirection::Forward);
    inverse_.emplace(nx, ny, nz, 1, FftDirection::Inverse);
}

void CahnHilliard3D::update_factors(double dx, const ActiveNematicParams3D& p, double dt) {
    const std::vector<double> key{dx, dt, p.m_l, p.kappa_ch};
    // Compared bit for bit, so that NaN constants are not formed again every step.
    if (key_.size() == key.size() &&
        std::memcmp(key_.data(), key.data(), key.size() * sizeof(double)) == 0) {
        return;
    }
    const std::size_t n = vertex_count(nx_, ny_, nz_);
    k2_.resize(n);
    growth_.assign(n, 1.0);
    gain_.assign(n, dt);
    explicit_.assign(n, 0);
    const std::vector<double> kxs = central_wavenumbers(nx_, dx);
    const std::vector<double> kys = central_wavenumbers(ny_, dx);
    const std::vector<double> kzs = central_wavenumbers(nz_, dx);
    std::size_t e = 0;
    for (std::size_t a = 0; a < nx_; ++a) {
        for (std::size_t b = 0; b < ny_; ++b) {
            // Mode index e runs x-major like the field, so factor e pairs with spectrum entry e.
            for (std::size_t c = 0; c < nz_; ++c, ++e) {
                const double k2 = kxs[a] * kxs[a] + kys[b] * kys[b] + kzs[c] * kzs[c];
                const ChMode m = ch_mode(k2, p, dt);
                k2_[e] = k2;
                growth_[e] = m.growth;
                gain_[e] = m.gain;
                explicit_[e] = m.explicit_ ? 1 : 0;
            }
        }
    }
    // The key is stored only after every mode's factors are written.
    key_ = key;
}

// phi and N are real, so they travel as the real and imaginary parts of one transform and
// are split by conjugate symmetry; the new spectrum keeps that symmetry, so one inverse
// transform gives the new phi as its real part.
void CahnHilliard3D::step(ScalarField3D& phi, const QField3D& q, const ActiveNematicParams3D& p,
                          double dt) {
    if (phi.nx != nx_ || phi.ny != ny_ || phi.nz != nz_) {
        internal_failure("3D Cahn-Hilliard stepper built for another grid");
    }
    const std::size_t n = vertex_count(phi.nx, phi.ny, phi.nz);
    if (phi.values.size() != n) internal_failure("ScalarField3D value count must equal nx * ny * nz");
    // Q may hold more tensors than phi has vertices; only the first n are read.
    if (q.len() < n) {
        internal_failure("Q has " + std::to_string(q.len()) + " vertices, fewer than phi's " +
                         std::to_string(n));
    }
    if (n == 0) return;
    update_factors(phi.dx, p, dt);

    const double* f = phi.values.data();
    const double* qv = q.values.data();
    Complex* z = packed_.data();
    for (std::size_t k = 0; k < n; ++k) z[k] = Complex(f[k], ch_drive(f[k], qv + 5 * k, p));
    forward_->execute(packed_);

    Complex* r = result_.data();
    for (std::size_t i = 0; i < nx_; ++i) {
        const std::size_t mi = mirror_mode(i, nx_);
        for (std::size_t j = 0; j < ny_; ++j) {
            const std::size_t row = (i * ny_ + j) * nz_;
            const std::size_t mirror_row = (mi * ny_ + mirror_mode(j, ny_)) * nz_;
            for (std::size_t l = 0; l < nz_; ++l) {
                const std::size_t e = row + l;
                const Complex zp = z[e];
                // Since phi and N are real, conj(Z(-k)) = phi_hat - i n_hat, so half the sum gives
                // phi_hat and -i/2 times the difference gives n_hat.
                const Complex zm = std::conj(z[mirror_row + mirror_mode(l, nz_)]);
                const Complex phi_hat = (zp + zm) * 0.5;
                const Complex n_hat = Complex(0.0, -0.5) * (zp - zm);
                const ChMode mode{growth_[e], gain_[e], explicit_[e] != 0};
                r[e] = ch_update(phi_hat, n_hat, k2_[e], mode, dt);
            }
        }
    }
    inverse_->execute(result_);

    // The inverse transform leaves a factor of n, removed here; the imaginary part is dropped.
    const double inv = 1.0 / static_cast<double>(n);
    double* out = phi.values.data();
    for (std::size_t k = 0; k < n; ++k) out[k] = r[k].real() * inv;
}

ChMode ch_mode(double k2, const ActiveNematicParams3D& p, double dt) {
    const double k4 = k2 * k2;
    // Below the threshold (k = 0 included), l is near zero and (E - 1)/l would lose all precision
    // or be 0/0. The explicit update is used instead, and at k = 0 the drive -k2 n_hat is zero, so
    // the mean of phi is kept.
    if (k4 < 1e-14) return {1.0, dt, true};
    const double l = -p.m_l * p.kappa_ch * k4;
    // For example, l = -2 and dt = 0.1 give E = exp(-0.2) ≈ 0.8187 and gain ≈ 0.0906, just under
    // dt.
    const double growth = std::exp(l * dt);
    return {growth, (growth - 1.0) / l, false};
}

ScalarField3D ch_step_3d(const ScalarField3D& phi, const QField3D& q,
                         const ActiveNematicParams3D& p, double dt) {
    ScalarField3D out = phi;
    // Plans and factors are built for each call; repeated steps are cheaper with a kept
    // CahnHilliard3D, which gives the same bits.
    CahnHilliard3D stepper(phi.nx, phi.ny, phi.nz);
    stepper.step(out, q, p, dt);
    return out;
}

}  // namespace kestrane::grid3d
