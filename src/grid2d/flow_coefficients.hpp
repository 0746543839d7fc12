// The coefficients of the 2D molecular field and hydrodynamic rate, formed once per step.
#pragma once

#include <cmath>

namespace kestrane {

struct MolecularCoefficients {
    double k_r;
    double a1;  // 2 * a_eff
    double c1;  // 4 * c_landau
    double dd;  // dx * dx of the field
};

// Division by a fixed d. Where d and 1/d are both powers of two, multiplying by 1/d rounds the
// same exact quotient, so the multiplication gives the bits of the division.
inline bool has_exact_inverse(double d) {
    const double inv = 1.0 / d;
    int exponent = 0;
    return std::isfinite(d) && std::isfinite(inv) && std::frexp(d, &exponent) == 0.5 &&
           std::frexp(inv, &exponent) == 0.5;
}

// R(Q) = (gamma_r H(Q) + S(Q, u)) + (-1) A(Q, u).
struct HydroCoefficients {
    MolecularCoefficients molecular;
    double gamma_r;
    double lambda;
    double two_dx;   // 2 dx of the Q field
    double dx_flow;  // dx of the velocity field
    // Every divisor a power of two with a power-of-two inverse (multiplications may stand in).
    bool exact_inverses() const {
        return has_exact_inverse(molecular.dd) && has_exact_inverse(two_dx) &&
               has_exact_inverse(dx_flow);
    }
};

}  // namespace kestrane
