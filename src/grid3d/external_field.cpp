#include <cmath>

#include "grid3d/dynamics.hpp"

namespace kestrane::grid3d {

namespace {

// One field of strength `m` rotating in the xy plane at angular frequency `omega`.
void add_rotating(std::array<double, 5>& f, double m, double omega, double t) {
    if (m == 0.0) return;  // NaN is not 0 and goes on to poison the tensor
    const double third = 1.0 / 3.0;
    const double c = std::cos(omega * t);
    const double s = std::sin(omega * t);
    f[0] += m * (c * c - third);
    f[1] += m * (c * s);
    f[3] += m * (s * s - third);
}

}  // namespace

std::array<double, 5> external_field_3d(const ActiveNematicParams3D& p, double t) {
    std::array<double, 5> f{0.0, 0.0, 0.0, 0.0, 0.0};
    add_rotating(f, p.chi_a * (p.b0 * p.b0), p.omega_b, t);
    add_rotating(f, p.epsilon_a * (p.e0 * p.e0), p.omega_e, t);
    return f;
}

}  // namespace kestrane::grid3d
