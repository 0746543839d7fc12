// The parameter set of every 3D grid computation: a plain record.
#pragma once

#include <cstdint>
#include <optional>

#include "core/error.hpp"

namespace kestrane {

struct ActiveNematicParams3D {
    std::uint64_t nx = 16;
    std::uint64_t ny = 16;
    std::uint64_t nz = 16;
    double dx = 1.0;
    double dt = 0.01;
    double k_r = 1.0;
    double gamma_r = 1.0;
    double zeta_eff = 2.0;
    double eta = 1.0;
    double a_landau = -0.5;
    double c_landau = 4.5;
    double b_landau = 0.0;
    double lambda_ = 0.95;
    double noise_amp = 0.0;
    double chi_a = 0.0;
    double b0 = 1.0;
    double omega_b = 1.0;
    double epsilon_a = 0.0;
    double e0 = 0.0;
    double omega_e = 0.0;
    double k_l = 0.5;
    double gamma_l = 1.0;
    double xi_l = 5.0;
    double chi_ms = 0.5;
    double kappa_ch = 1.0;
    double a_ch = 1.0;
    double b_ch = 1.0;
    double m_l = 0.1;
    // Internal: set by every constructor, never read or written from Python.
    double kappa_w = 0.0;
    double kappa_bar_g = 0.0;
    double epsilon_ch = 1.0;

    // The 16^3 test set (the member defaults above), unvalidated.
    static ActiveNematicParams3D default_test() { return {}; }

    // The first failed check in the fixed order, or nothing when the set is valid.
    std::optional<KestraneError> validate() const;

    double defect_length() const;
    double pi_number() const;
    double a_eff() const;
    double ch_coherence_length() const;
    double phi_eq() const;
};

}  // namespace kestrane
