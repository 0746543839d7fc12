// One exponential-time-differencing (ETD1) step of the 3D Cahn-Hilliard equation of the lipid
// fraction phi coupled to the local order:
//   d phi/dt = m_l lap(b_ch phi^3 + a_ch phi - chi_ms tr(Q^2)) - m_l kappa_ch lap^2 phi,
// with the kappa term integrated exactly and the rest held over the step.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/fft.hpp"
#include "core/field3d.hpp"
#include "core/params3d.hpp"
#include "grid3d/spectral_3d.hpp"

namespace kestrane::grid3d {

// Plans, spectral storage and the per-mode factors for one grid, kept by a run. A kept
// stepper and a fresh one give the same bits.
class CahnHilliard3D {
public:
    CahnHilliard3D(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz);

    // phi advanced by dt in place, on its own grid (sizes and dx). phi must be on the
    // stepper's grid and q must hold at least one tensor per vertex of phi.
    void step(ScalarField3D& phi, const QField3D& q, const ActiveNematicParams3D& p, double dt);

private:
    void update_factors(double dx, const ActiveNematicParams3D& p, double dt);

    std::uint64_t nx_, ny_, nz_;
    ComplexBuffer packed_;  // phi + i N
    ComplexBuffer result_;  // the new phi
    std::optional<Fft3d> forward_;
    std::optional<Fft3d> inverse_;
    std::vector<double> key_;      // dx, dt, m_l, kappa_ch of the factors below
    std::vector<double> k2_;       // k^2 per mode
    std::vector<double> growth_;   // E = exp(L dt)
    std::vector<double> gain_;     // (E - 1) / L, or dt for an explicit mode
    std::vector<unsigned char> explicit_;  // k^4 < 1e-14: phi + dt A
};

// m_l (b_ch phi^3 + a_ch phi - chi_ms tr(Q^2)) at one vertex: what the Laplacian acts on.
inline double ch_drive(double phi, const double* q, const ActiveNematicParams3D& p) {
    const double s = q[0] + q[3];
    const double tq2 = s * s + q[0] * q[0] + q[3] * q[3] + 2.0 * (q[1] * q[1] + q[2] * q[2] + q[4] * q[4]);
    return p.m_l * (p.b_ch * phi * phi * phi + p.a_ch * phi - p.chi_ms * tq2);
}

// The ETD1 factors of one mode of squared wavenumber k2.
struct ChMode {
    double growth = 1.0;   // E = exp(L dt)
    double gain = 0.0;     // (E - 1) / L, or dt for an explicit mode
    bool explicit_ = false;  // k^4 < 1e-14: phi + dt A
};
ChMode ch_mode(double k2, const ActiveNematicParams3D& p, double dt);

// The new spectrum of one mode from the spectra of phi and of the drive.
inline Complex ch_update(Complex phi_hat, Complex n_hat, double k2, const ChMode& m, double dt) {
    const Complex drive = -k2 * n_hat;
    return m.explicit_ ? phi_hat + dt * drive : m.growth * phi_hat + m.gain * drive;
}

ScalarField3D ch_step_3d(const ScalarField3D& phi, const QField3D& q,
                         const ActiveNematicParams3D& p, double dt);

}  // namespace kestrane::grid3d
