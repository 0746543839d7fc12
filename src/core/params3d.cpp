/*
 * Checks a 3D parameter set and derives a few scalar quantities from it. validate runs its checks
 * in a fixed order and returns the first failure as an invalid-params error, so a caller sees one
 * message at a time. The derived quantities are plain formulas over the fields and do no checking
 * of their own.
 */
#include "core/params3d.hpp"

#include <cmath>
#include <string>

#include "core/format.hpp"

namespace kestrane {

std::optional<KestraneError> ActiveNematicParams3D::validate() const {
    // Wraps each message in an invalid-params error, so every return below has the same type as
    // the success case.
    const auto fail = [](std::string message) -> std::optional<KestraneError> {
        return KestraneError::invalid_params(std::move(message));
    };
    // Every float check is written as the failing comparison, so NaN passes them all.
    if (nx < 2) return fail("nx must be >= 2");
    if (ny < 2) return fail("ny must be >= 2");
    if (nz < 2) return fail("nz must be >= 2");
    if (dx <= 0) return fail("dx must be positive");
    if (dt <= 0) return fail("dt must be positive");
    if (k_r <= 0) return fail("k_r must be positive");
    if (gamma_r <= 0) return fail("gamma_r must be positive");
    if (zeta_eff < 0) return fail("zeta_eff must be non-negative");
    if (eta <= 0) return fail("eta must be positive");
    if (c_landau <= 0) return fail("c_landau must be positive");
    if (noise_amp < 0) return fail("noise_amp must be non-negative");
    if (chi_a < 0) return fail("chi_a must be non-negative");
    if (b0 < 0) return fail("b0 must be non-negative");
    if (e0 < 0) return fail("e0 must be non-negative");
    if (k_l <= 0) return fail("k_l must be positive");
    if (gamma_l <= 0) return fail("gamma_l must be positive");
    if (xi_l <= 0) return fail("xi_l must be positive");
    if (chi_ms < 0) return fail("chi_ms must be non-negative");
    if (kappa_ch <= 0) return fail("kappa_ch must be positive");
    if (a_ch <= 0) return fail("a_ch must be positive");
    if (b_ch <= 0) return fail("b_ch must be positive");
    if (m_l <= 0) return fail("m_l must be positive");
    if (kappa_w < 0) return fail("kappa_w must be non-negative");
    if (epsilon_ch <= 0) return fail("epsilon_ch must be positive");
    // A NaN modulus counts as present.
    if (epsilon_ch > 0 && m_l > 0 && kappa_bar_g != 0.0) {
        // kmax is the largest grid wavenumber, and the bound falls as its sixth power.
        const double kmax = M_PI / dx;
        const double k2 = kmax * kmax;
        // With dx = 1, epsilon_ch = 1, m_l = 0.1 and |κ̄_G| = 1, k2³ ≈ 961.4 and dt_max ≈ 0.1 /
        // 96.14 ≈ 0.00104, so the default dt of 0.01 is refused.
        const double dt_max =
            0.1 * (epsilon_ch * epsilon_ch * epsilon_ch) / ((k2 * k2 * k2) * (m_l * std::fabs(kappa_bar_g)));
        if (dt > dt_max) {
            return fail("dt=" + format_exp(dt, 3) + " exceeds κ̄_G ETD stability bound dt_max=" +
                        format_exp(dt_max, 3) + "; reduce dt or reduce |κ̄_G|");
        }
    }
    return std::nullopt;
}

// Grows without bound as zeta_eff goes to zero, which validate allows.
double ActiveNematicParams3D::defect_length() const { return std::sqrt(k_r / zeta_eff); }

// With the defaults this is 1 / (1 · 1 · 0.5) = 2.
double ActiveNematicParams3D::pi_number() const { return k_r / (gamma_l * eta * k_l); }

// a_landau shifted by half the activity: with the defaults, -0.5 - 1 = -1.5.
double ActiveNematicParams3D::a_eff() const { return zeta_eff * (-0.5) + a_landau; }

double ActiveNematicParams3D::ch_coherence_length() const { return std::sqrt(kappa_ch / a_ch); }

double ActiveNematicParams3D::phi_eq() const { return std::sqrt(a_ch / b_ch); }

}  // namespace kestrane
