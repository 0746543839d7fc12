#include "grid2d/cahn_hilliard.hpp"

#include <cmath>
#include <cstring>
#include <string>

#include "core/error.hpp"
#include "grid2d/flow_terms.hpp"
#include "grid2d/stencil.hpp"
#include "grid2d/wavenumbers.hpp"

namespace kestrane {

CahnHilliardStepper::CahnHilliardStepper(std::uint64_t nx, std::uint64_t ny) : nx_(nx), ny_(ny) {
    const std::size_t n = vertex_count(nx, ny);
    if (n == 0) return;
    spectra_ = ComplexBuffer(checked_mul(2, n));
    forward_.emplace(nx, ny, 2, FftDirection::Forward);
    inverse_.emplace(nx, ny, 1, FftDirection::Inverse);
    potential_.resize(n);
}

void CahnHilliardStepper::update_factors(double dx, const ActiveNematicParams& p) {
    const std::vector<double> key{dx, p.dt, p.a_ch, p.kappa_ch, p.m_l};
    // Compared bit for bit, so that NaN constants are not formed again every step.
    if (key_.size() == key.size() &&
        std::memcmp(key_.data(), key.data(), key.size() * sizeof(double)) == 0) {
        return;
    }
    const std::size_t n = vertex_count(nx_, ny_);
    growth_.resize(n);
    gain_.resize(n);
    frozen_.assign(n, 0);
    const std::vector<double> kxs = wavenumbers(nx_, dx);
    const std::vector<double> kys = wavenumbers(ny_, dx);
    const double dt = p.dt;
    for (std::size_t a = 0; a < nx_; ++a) {
        for (std::size_t b = 0; b < ny_; ++b) {
            const std::size_t e = a * ny_ + b;
            const double k2 = kxs[a] * kxs[a] + kys[b] * kys[b];
            if (k2 < 1e-14) {  // the mean: left as it is
                frozen_[e] = 1;
                continue;
            }
            const double l = ((p.a_ch * k2) + (p.kappa_ch * (k2 * k2))) * -p.m_l;
            const double z = dt * l;
            const double ez = std::exp(z);
            growth_[e] = ez;
            gain_[e] = std::fabs(z) < 1e-10 ? dt * ((z * z / 6.0) + ((z / 2.0) + 1.0))
                                            : (ez - 1.0) / l;
        }
    }
    key_ = key;
}

void CahnHilliardStepper::step(ScalarField2D& phi, const QField2D& q_lip,
                               const VelocityField2D& v, const ActiveNematicParams& p) {
    if (phi.nx != nx_ || phi.ny != ny_) internal_failure("Cahn-Hilliard stepper built for another grid");
    const std::size_t n = vertex_count(phi.nx, phi.ny);
    if (phi.values.size() != n) internal_failure("ScalarField2D value count must equal nx * ny");
    require_same_grid(phi.nx, phi.ny, v, "phi");
    if (v.values.size() != 2 * n) internal_failure("VelocityField2D value count must equal nx * ny");
    if (q_lip.values.size() / 2 < n) {
        internal_failure("Q_lip has " + std::to_string(q_lip.values.size() / 2) +
                         " vertices, fewer than phi's " + std::to_string(n));
    }
    if (n == 0) return;
    update_factors(phi.dx, p);

    const double b = p.b_ch;
    const double chi = p.chi_ms;
    const double* f = phi.values.data();
    const double* ql = q_lip.values.data();
    double* nl = potential_.data();
    for (std::size_t k = 0; k < n; ++k) {
        const double q1 = ql[2 * k];
        const double q2 = ql[2 * k + 1];
        nl[k] = ((b * f[k]) * f[k]) * f[k] - ((q2 * q2 + q1 * q1) * 2.0) * chi;
    }

    Complex* phi_hat = spectra_.data();
    Complex* rate_hat = phi_hat + n;
    const double dd = phi.dx * phi.dx;
    const double mobility = p.m_l;
    const double dxv = v.dx;
    const double* u = v.values.data();
    for_each_vertex(phi.nx, phi.ny, [&](std::size_t k, std::size_t xp, std::size_t xm,
                                        std::size_t yp, std::size_t ym) {
        const double lap = (-4.0 * nl[k] + (((nl[xp] + nl[xm]) + nl[yp]) + nl[ym])) / dd;
        const double vx = u[2 * k];
        const double vy = u[2 * k + 1];
        const double adv = (upwind(f, 1, k, xp, xm, 0, vx) / dxv) * vx +
                           (upwind(f, 1, k, yp, ym, 0, vy) / dxv) * vy;
        phi_hat[k] = Complex(f[k], 0.0);
        rate_hat[k] = Complex(lap * mobility - adv, 0.0);
    });
    forward_->execute(spectra_);
    for (std::size_t e = 0; e < n; ++e) {
        if (frozen_[e]) continue;
        const double c = gain_[e];
        const double g = growth_[e];
        phi_hat[e] = Complex(c * rate_hat[e].real() + g * phi_hat[e].real(),
                             c * rate_hat[e].imag() + g * phi_hat[e].imag());
    }
    inverse_->execute(spectra_);
    const double count = static_cast<double>(n);
    double* out = phi.values.data();
    for (std::size_t k = 0; k < n; ++k) out[k] = phi_hat[k].real() / count;
}

ScalarField2D ch_step_etd(const ScalarField2D& phi, const QField2D& q_lip,
                          const VelocityField2D& v, const ActiveNematicParams& p) {
    ScalarField2D out = phi;
    CahnHilliardStepper stepper(phi.nx, phi.ny);
    stepper.step(out, q_lip, v, p);
    return out;
}

}  // namespace kestrane
