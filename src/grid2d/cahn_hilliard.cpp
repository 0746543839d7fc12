#include "grid2d/cahn_hilliard.hpp"

#include <cmath>
#include <cstring>
#include <string>

#include "core/error.hpp"
#include "core/parallel.hpp"
#include "grid2d/flow_terms.hpp"
#include "grid2d/flow_vertex.hpp"
#include "grid2d/stencil.hpp"
#include "grid2d/wavenumbers.hpp"

namespace kestrane {

namespace {

// What one vertex of one of the step's loops costs, roughly: it decides how many threads a
// loop wakes.
constexpr double kNsPerVertex = 2.0;

}  // namespace

CahnHilliardStepper::CahnHilliardStepper(std::uint64_t nx, std::uint64_t ny) : nx_(nx), ny_(ny) {
    const std::size_t n = vertex_count(nx, ny);
    if (n == 0) return;
    spectra_ = ComplexBuffer(n);
    forward_.emplace(nx, ny, 1, FftDirection::Forward);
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
    if (phi.nx != nx_ || phi.ny != ny_) {
        internal_failure("Cahn-Hilliard stepper built for another grid");
    }
    const std::size_t n = vertex_count(phi.nx, phi.ny);
    if (phi.values.size() != n) internal_failure("ScalarField2D value count must equal nx * ny");
    require_same_grid(phi.nx, phi.ny, v, "phi");
    if (v.values.size() != 2 * n) {
        internal_failure("VelocityField2D value count must equal nx * ny");
    }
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
    // Every loop below forms each value from values an earlier loop finished, so each is
    // shared among threads by rows (or, for the modes, by pairs of mirror rows).
    const std::size_t nx = phi.nx, ny = phi.ny;
    const double row_ns = kNsPerVertex * static_cast<double>(ny);
    parallel_for(nx, row_ns, [&](std::size_t first, std::size_t end) {
        for (std::size_t k = first * ny; k < end * ny; ++k) {
            const double q1 = ql[2 * k];
            const double q2 = ql[2 * k + 1];
            nl[k] = ((b * f[k]) * f[k]) * f[k] - ((q2 * q2 + q1 * q1) * 2.0) * chi;
        }
    });

    // phi and E are real: one complex transform of phi + i E carries both, split by conjugate
    // symmetry. The update keeps that symmetry (its factors depend on k^2 alone), so the real
    // part of the inverse transform is the same as with separate transforms, up to rounding.
    double* z = reinterpret_cast<double*>(spectra_.data());
    const double dd = phi.dx * phi.dx;
    const double mobility = p.m_l;
    const double dxv = v.dx;
    const double* u = v.values.data();
    parallel_for(nx, row_ns, [&](std::size_t first, std::size_t end) {
        for_each_vertex_in_rows(nx, ny, first, end, [&](std::size_t k, std::size_t xp, std::size_t xm,
                                                        std::size_t yp, std::size_t ym) {
            const double lap = (-4.0 * nl[k] + (((nl[xp] + nl[xm]) + nl[yp]) + nl[ym])) / dd;
            const double vx = u[2 * k];
            const double vy = u[2 * k + 1];
            const double adv = (flow::upwind<double>(f[k], f[xp], f[xm], vx) / dxv) * vx +
                               (flow::upwind<double>(f[k], f[yp], f[ym], vy) / dxv) * vy;
            z[2 * k] = f[k];
            z[2 * k + 1] = lap * mobility - adv;
        });
    });
    forward_->execute(spectra_);
    // phi_hat(e) = (Z(e) + conj Z(m)) / 2 and E_hat(e) = (Z(e) - conj Z(m)) / (2i), m the
    // mirror mode; each pair (e, m) is updated together.
    auto updated = [&](std::size_t e, double zr, double zi, double mr, double mi, double& re,
                       double& im) {
        const double p_re = (zr + mr) * 0.5;
        const double p_im = (zi - mi) * 0.5;
        if (frozen_[e]) {
            re = p_re;
            im = p_im;
            return;
        }
        const double e_re = (zi + mi) * 0.5;
        const double e_im = (mr - zr) * 0.5;
        re = gain_[e] * e_re + growth_[e] * p_re;
        im = gain_[e] * e_im + growth_[e] * p_im;
    };
    // Row a holds the pairs of rows a and -a: the rows a = 0 .. nx/2 cover every pair once.
    parallel_for(nx_ / 2 + 1, 2 * row_ns, [&](std::size_t first, std::size_t end) {
        for (std::size_t a = first; a < end && a < nx_; ++a) {
            const std::size_t ma = a == 0 ? 0 : nx_ - a;
            for (std::size_t b = 0; b < ny_; ++b) {
                const std::size_t e = a * ny_ + b;
                const std::size_t m = ma * ny_ + (b == 0 ? 0 : ny_ - b);
                if (m < e) continue;
                const double zr = z[2 * e], zi = z[2 * e + 1];
                const double mr = z[2 * m], mi = z[2 * m + 1];
                updated(e, zr, zi, mr, mi, z[2 * e], z[2 * e + 1]);
                if (m != e) updated(m, mr, mi, zr, zi, z[2 * m], z[2 * m + 1]);
            }
        }
    });
    inverse_->execute(spectra_);
    const double count = static_cast<double>(n);
    double* out = phi.values.data();
    parallel_for(nx, row_ns, [&](std::size_t first, std::size_t end) {
        for (std::size_t k = first * ny; k < end * ny; ++k) out[k] = z[2 * k] / count;
    });
}

ScalarField2D ch_step_etd(const ScalarField2D& phi, const QField2D& q_lip,
                          const VelocityField2D& v, const ActiveNematicParams& p) {
    ScalarField2D out = phi;
    CahnHilliardStepper stepper(phi.nx, phi.ny);
    stepper.step(out, q_lip, v, p);
    return out;
}

}  // namespace kestrane
