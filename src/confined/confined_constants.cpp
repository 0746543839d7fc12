/*
 * Builds the material constants from a run's active and coherence lengths, with the Frank constant
 * fixed at 2^14.
 */
#include "confined/confined_constants.hpp"

#include <cmath>

namespace kestrane {

ConfinedConstants ConfinedConstants::from_lengths(double active_length, double coherence_length,
                                                  double resolution) {
    ConfinedConstants c;
    const double k = 16384.0;
    c.k_frank = k;
    // a = -c, so s0 = sqrt(2) for every xi: xi = 2 gives a = -4096 and c = 4096, so sqrt(2 * 4096
    // / 4096) = sqrt(2).
    c.a_landau = -k / (coherence_length * coherence_length);
    c.c_landau = k / (coherence_length * coherence_length);
    c.zeta = k / (active_length * active_length);
    c.active_length = active_length;
    c.coherence_length = coherence_length;
    c.resolution = resolution;
    return c;
}

// This is NaN if a and c share a sign.
double ConfinedConstants::s0() const { return std::sqrt(-2.0 * a_landau / c_landau); }

}  // namespace kestrane
