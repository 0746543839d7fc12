/*
 * Checks ActiveNematicParams one rule at a time and returns the first failure as an invalid-params
 * KestraneError, or nullopt when all rules pass. It also derives lengths and numbers from the
 * parameters.
 */
#include "core/params2d.hpp"

#include <cmath>
#include <string>

#include "core/format.hpp"

namespace kestrane {

std::optional<KestraneError> ActiveNematicParams::validate() const {
    const auto fail = [](std::string message) -> std::optional<KestraneError> {
        return KestraneError::invalid_params(std::move(message));
    };
    // Every float check is written as the failing comparison, so NaN passes them all.
    if (nx < 2) return fail("nx must be >= 2");
    if (ny < 2) return fail("ny must be >= 2");
    if (dx <= 0) return fail("dx must be positive");
    if (dt <= 0) return fail("dt must be positive");
    if (k_r <= 0) return fail("k_r must be positive");
    if (gamma_r <= 0) return fail("gamma_r must be positive");
    if (zeta_eff < 0) return fail("zeta_eff must be non-negative");
    if (eta <= 0) return fail("eta must be positive");
    if (c_landau <= 0) return fail("c_landau must be positive");
    if (xi_l <= 0) return fail("xi_l must be positive");
    if (noise_amp < 0) return fail("noise_amp must be non-negative");
    if (chi_ms < 0) return fail("chi_ms must be non-negative");
    if (kappa_ch <= 0) return fail("kappa_ch must be positive");
    if (a_ch <= 0) return fail("a_ch must be positive");
    if (b_ch <= 0) return fail("b_ch must be positive");
    if (m_l <= 0) return fail("m_l must be positive");
    // When a zeta field is given, it needs one value per grid vertex.
    if (zeta_field) {
        std::uint64_t n = 0;
        // A grid whose vertex count overflows can match no array length; the message states
        // the true product, not the wrapped one.
        const bool overflow = __builtin_mul_overflow(nx, ny, &n);
        // With nx = 3 and ny = 4, only a length of 12 passes. After an overflow, n holds a wrapped
        // value, so the overflow flag alone rejects the field.
        if (overflow || zeta_field->size() != n) {
            return fail("zeta_field length " + std::to_string(zeta_field->size()) +
                        " must equal nx*ny = " + exact_product(nx, ny));
        }
    }
    return std::nullopt;
}

// zeta_eff = 0 passes validate, and then k_r / 0 with a positive k_r gives +inf here.
double ActiveNematicParams::defect_length() const { return std::sqrt(k_r / zeta_eff); }

double ActiveNematicParams::pi_number() const { return k_r / (gamma_l * eta * k_l); }

// a_landau is lowered by half of zeta_eff: zeta_eff = 2 with a_landau = 1 gives 0.
double ActiveNematicParams::a_eff() const { return zeta_eff * (-0.5) + a_landau; }

double ActiveNematicParams::ch_coherence_length() const { return std::sqrt(kappa_ch / a_ch); }

// Once validate passes, both are positive: a_ch = 1 and b_ch = 4 give 0.5.
double ActiveNematicParams::phi_eq() const { return std::sqrt(a_ch / b_ch); }

}  // namespace kestrane
