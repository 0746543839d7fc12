// One Cahn-Hilliard step of the lipid volume fraction phi by first-order exponential time
// differencing: the linear part a phi - kappa lap phi of the chemical potential is integrated
// exactly in Fourier space, the cubic and Maier-Saupe parts and the advection by the flow are
// held at their values at the start of the step. The mean of phi is left unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/fft.hpp"
#include "core/field2d.hpp"
#include "core/params2d.hpp"

namespace kestrane {

// Plans, spectral storage and the per-mode factors of one grid; a run keeps one. The factors
// are formed again whenever the spacing or a constant changes, so a kept stepper and a fresh
// one give the same bits.
class CahnHilliardStepper {
public:
    CahnHilliardStepper(std::uint64_t nx, std::uint64_t ny);

    // phi after one step of length p.dt. v must be on phi's grid and q_lip must have at least
    // one vertex per vertex of phi (internal failures otherwise).
    void step(ScalarField2D& phi, const QField2D& q_lip, const VelocityField2D& v,
              const ActiveNematicParams& p);

private:
    std::uint64_t nx_;
    std::uint64_t ny_;
    ComplexBuffer spectra_;  // phi + i E, the explicit rate E in the imaginary part
    std::optional<Fft2d> forward_;
    std::optional<Fft2d> inverse_;
    std::vector<double> potential_;   // the nonlinear chemical potential N per vertex
    // e^z and c per mode for the constants in `key_`.
    std::vector<double> growth_;
    std::vector<double> gain_;
    std::vector<char> frozen_;  // modes with k^2 < 1e-14 (the mean)
    std::vector<double> key_;

    void update_factors(double dx, const ActiveNematicParams& p);
};

ScalarField2D ch_step_etd(const ScalarField2D& phi, const QField2D& q_lip,
                          const VelocityField2D& v, const ActiveNematicParams& p);

}  // namespace kestrane
