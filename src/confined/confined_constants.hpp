// The material constants of a confined run, derived from its two lengths.
#pragma once

namespace kestrane {

struct ConfinedConstants {
    double k_frank = 16384.0;
    double a_landau = -16384.0;
    double c_landau = 16384.0;
    double gamma = 100.0;
    double lambda = 1.0;
    double zeta = 16384.0;
    double eta = 404.7715405015526;  // 128 sqrt(10)
    double rho = 1.0;
    double active_length = 1.0;
    double coherence_length = 1.0;
    double resolution = 1.0;  // kept with the constants, used by no computation

    // K = 2^14, a = -K / xi^2, c = K / xi^2, zeta = K / l_a^2: the coherence length is
    // sqrt(K / c) = xi, the active length sqrt(K / zeta) = l_a and s0 = sqrt(2).
    static ConfinedConstants from_lengths(double active_length, double coherence_length,
                                          double resolution);

    // Equilibrium order sqrt(-2 a / c).
    double s0() const;
};

}  // namespace kestrane
