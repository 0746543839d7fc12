#include "grid3d/bech_3d.hpp"

#include <utility>

#include "grid3d/dynamics.hpp"

namespace kestrane::grid3d {

BechStepper3D::BechStepper3D(const QField3D& q, const ScalarField3D& phi)
    : stokes_(q.nx, q.ny, q.nz), ch_(phi.nx, phi.ny, phi.nz) {}

void BechStepper3D::step(BechState3D& s) {
    const ActiveNematicParams3D& p = s.p;
    const double t = static_cast<double>(s.step) * p.dt;
    // The new flow goes into the storage of the flow before last, and takes its place at the end.
    stokes_.solve(s.q, p, u_);
    beris_.step(s.q, u_, p, t);
    add_noise_3d(s.q, s.step, s.noise_key, p.dt, p.noise_amp);
    ch_.step(s.phi, s.q, p, p.dt);
    std::swap(s.u, u_);
    ++s.step;
}

void bech_step_3d(BechState3D& s) {
    BechStepper3D stepper(s.q, s.phi);
    stepper.step(s);
}

}  // namespace kestrane::grid3d
