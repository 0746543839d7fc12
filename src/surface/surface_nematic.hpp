// The nematic on a closed surface: Q per vertex as the complex number q = Qxx + i Qxy in the
// vertex's frame (a spin-2 field; the director angle is arg(q) / 2 and S = 2 |q|), advanced by
// the Beris-Edwards equation with the bulk, advection and flow terms explicit and the
// one-constant elastic term implicit through the spin-2 connection Laplacian:
//     (M + tau C) q_new = M q*,   tau = K dt / gamma,
// factorised once per time step size.
#pragma once

#include <Eigen/SparseCholesky>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "surface/surface_domain.hpp"

namespace kestrane {

struct SurfaceConstants {
    double k_frank = 16384.0;
    double a_landau = -16384.0;
    double c_landau = 16384.0;
    double gamma = 100.0;
    double lambda = 1.0;
    double zeta = 16384.0;
    double eta = 404.7715405015526;  // 128 sqrt(10)

    // K = 2^14, a = -K / xi^2, c = K / xi^2, zeta = K / l_a^2, as the planar confined runs.
    static SurfaceConstants from_lengths(double active_length, double coherence_length);
    // Equilibrium order sqrt(-2 a / c).
    double s0() const;
};

using SpinField = std::vector<Complex>;

// Per vertex, (dux/dx, duy/dx, dux/dy, duy/dy) in the vertex frame.
using VelocityGradient = std::array<double, 4>;

class SurfaceNematic {
public:
    SurfaceNematic(SharedSurface domain, SurfaceConstants constants, double dt);

    // Directors at uniform random angles with the equilibrium magnitude.
    SpinField random_field(std::uint64_t seed) const;

    // H = -K M^-1 C q - (a + 2 c |q|^2) q.
    SpinField molecular_field(const SpinField& q) const;
    // The force density (per vertex, in space) of the active stress -zeta Q, plus with
    // `passive` the elastic stress of the planar model taken in each vertex frame.
    std::vector<Point3> stress_force(const SpinField& q, bool passive) const;
    // The velocity gradient in each vertex frame, the velocity carried as a spin-1 field.
    std::vector<VelocityGradient> velocity_gradient(const std::vector<Point3>& velocity) const;

    // q* = q + dt (bulk - u.grad q + co-rotation and flow alignment); no flow when `velocity`
    // is empty.
    SpinField explicit_part(const SpinField& q, const std::vector<Point3>& velocity) const;
    // Solves the implicit elastic step into q from q*; returns the largest |q_new - q_old|.
    double implicit_update(SpinField& q, const SpinField& star) const;

    // Integral of (K/2) |grad Q|^2 (through C) + (a/2) Tr Q^2 + (c/4) (Tr Q^2)^2, Tr Q^2 = 2 |q|^2:
    // the energy whose variation is H.
    double free_energy(const SpinField& q) const;

    const SurfaceConstants& constants() const { return constants_; }
    double dt() const { return dt_; }
    const SurfaceDomain& domain() const { return *domain_; }

private:
    SharedSurface domain_;
    SurfaceConstants constants_;
    double dt_;
    std::shared_ptr<Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>>> implicit_;
};

// S = 2 |q| per vertex.
std::vector<double> order_of(const SpinField& q);
// The director per vertex as a unit vector in space.
std::vector<Point3> directors_of(const SurfaceDomain& domain, const SpinField& q);

}  // namespace kestrane
