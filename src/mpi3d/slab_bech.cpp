/*
 * Advances this rank's slab of the coupled state by one step. Construction plans four distributed
 * transforms and precomputes each spectral entry's k² and Cahn-Hilliard factors for the y block
 * that this rank holds after the transposed forward transform. step exchanges the Q halos, solves
 * the flow and exchanges its halos, runs the Beris step and the noise, and then updates phi from
 * the new Q. That order matters: the force and Beris stencils read the halo planes filled just
 * before them.
 */
#include "mpi3d/slab_bech.hpp"

#include "grid3d/dynamics.hpp"
#include "grid3d/spectral_3d.hpp"
#include "grid3d/stokes_3d.hpp"

namespace kestrane::mpi3d {

namespace {

constexpr std::size_t C = QField3D::kComponents;

}  // namespace

SlabBechStepper::SlabBechStepper(const Slab& slab, const ActiveNematicParams3D& p, double dx)
    : slab_(slab),
      p_(p),
      kx_(grid3d::central_wavenumbers(slab.nx, dx)),
      ky_(grid3d::central_wavenumbers(slab.ny, dx)),
      kz_(grid3d::central_wavenumbers(slab.nz, dx)),
      force_(slab, 3, FftDirection::Forward),
      velocity_(slab, 2, FftDirection::Inverse),
      phi_fwd_(slab, 2, FftDirection::Forward),
      phi_inv_(slab, 1, FftDirection::Inverse) {
    // The parameters are fixed for a run, so the Cahn-Hilliard factors are formed once.
    const std::size_t nx = slab.nx, nz = slab.nz;
    // Entries are laid out y, then x, then z, the order the transposed spectra are walked in
    // solve_flow and step_phi, so index e matches k2_ and ch_modes_. Their size is y_count * nx *
    // nz.
    for (std::uint64_t jb = 0; jb < phi_fwd_.y_count(); ++jb) {
        const std::size_t b = phi_fwd_.y0() + jb;
        for (std::size_t a = 0; a < nx; ++a) {
            for (std::size_t c = 0; c < nz; ++c) {
                const double k2 = kx_[a] * kx_[a] + ky_[b] * ky_[b] + kz_[c] * kz_[c];
                k2_.push_back(k2);
                ch_modes_.push_back(grid3d::ch_mode(k2, p, p.dt));
            }
        }
    }
}

// Forward transforms see each real field as its own complex array, so no mode needs its
// mirror (which another rank may hold); the inverse still returns ux and uy together.
void SlabBechStepper::solve_flow(SlabBechState& s) {
    const std::size_t n_own = slab_.vertices();
    const std::size_t halo = slab_.plane_vertices();
    // The force of the slab with its halos; the inner planes' is the whole grid's there.
    force_xy_.resize(s.q.len());
    force_z_.resize(s.q.len());
    grid3d::active_force_3d(s.q, p_.zeta_eff, force_xy_.data(), force_z_.data());
    Complex* f = force_.planes();
    for (std::size_t k = 0; k < n_own; ++k) {
        // The force was computed on the slab with its halos; offsetting by one plane takes only
        // the owned vertices.
        f[3 * k] = Complex(force_xy_[halo + k].real(), 0.0);
        f[3 * k + 1] = Complex(force_xy_[halo + k].imag(), 0.0);
        f[3 * k + 2] = force_z_[halo + k];
    }
    force_.execute();

    const std::size_t nx = slab_.nx, nz = slab_.nz;
    f = force_.spectrum();
    Complex* u = velocity_.spectrum();
    std::size_t e = 0;
    for (std::uint64_t jb = 0; jb < force_.y_count(); ++jb) {
        const std::size_t b = force_.y0() + jb;
        for (std::size_t a = 0; a < nx; ++a) {
            for (std::size_t c = 0; c < nz; ++c, ++e) {
                const auto m = grid3d::stokes_mode(kx_[a], ky_[b], kz_[c], f[3 * e], f[3 * e + 1],
                                                   f[3 * e + 2], p_.eta);
                // After the inverse transform ux and uy are real, so packing them as real and
                // imaginary parts of one complex value lets a single transform return both.
                u[2 * e] = m.ux + Complex(0.0, 1.0) * m.uy;
                u[2 * e + 1] = m.uz;
            }
        }
    }
    velocity_.execute();
    u = velocity_.planes();

    // The inverse transform is unnormalised, so each value is divided by the total vertex count nx
    // * ny * nz.
    const double inv = 1.0 / static_cast<double>(slab_.nx * slab_.ny * slab_.nz);
    // The owned planes of u start one halo plane in; the halos are filled by the exchange that
    // follows, for the Beris step.
    double* out = s.u.values.data() + 3 * halo;
    for (std::size_t k = 0; k < n_own; ++k) {
        out[3 * k] = u[2 * k].real() * inv;
        out[3 * k + 1] = u[2 * k].imag() * inv;
        out[3 * k + 2] = u[2 * k + 1].real() * inv;
    }
    exchange_halo(slab_, s.u.values.data(), 3);
}

void SlabBechStepper::step_phi(SlabBechState& s) {
    const std::size_t n_own = slab_.vertices();
    // q has a halo plane on each side and phi has none, so q is offset by one plane of C
    // components to line up vertex k of both.
    const double* q = s.q.values.data() + C * slab_.plane_vertices();
    double* phi = s.phi.values.data();
    Complex* z = phi_fwd_.planes();
    for (std::size_t k = 0; k < n_own; ++k) {
        z[2 * k] = Complex(phi[k], 0.0);
        z[2 * k + 1] = Complex(grid3d::ch_drive(phi[k], q + C * k, p_), 0.0);
    }
    phi_fwd_.execute();
    z = phi_fwd_.spectrum();
    Complex* r = phi_inv_.spectrum();
    for (std::size_t e = 0; e < k2_.size(); ++e) {
        // Phi and the drive are transformed together, so the spectrum holds the two side by side
        // for each entry e.
        r[e] = grid3d::ch_update(z[2 * e], z[2 * e + 1], k2_[e], ch_modes_[e], p_.dt);
    }
    phi_inv_.execute();
    r = phi_inv_.planes();
    const double inv = 1.0 / static_cast<double>(slab_.nx * slab_.ny * slab_.nz);
    // Only the real part is kept, divided by the vertex count to normalise the inverse.
    for (std::size_t k = 0; k < n_own; ++k) phi[k] = r[k].real() * inv;
}

void SlabBechStepper::step(SlabBechState& s) {
    // The time of the step is taken before the counter advances. For step 5 with dt = 0.01, t =
    // 0.05.
    const double t = static_cast<double>(s.step) * p_.dt;
    exchange_halo(slab_, s.q.values.data(), C);
    solve_flow(s);
    // On the slab with its halos: the inner planes get what the whole grid gives them.
    beris_.step(s.q, s.u, p_, t);
    // Noise is added only to the owned planes, given the global index of the slab's first vertex
    // along with the step and key.
    grid3d::add_noise_3d_at(s.q.values.data() + C * slab_.plane_vertices(), slab_.vertices(),
                            slab_.first_vertex(), s.step, s.noise_key, p_.dt, p_.noise_amp);
    step_phi(s);
    ++s.step;
}

}  // namespace kestrane::mpi3d
