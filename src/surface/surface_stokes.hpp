// Incompressible Stokes flow on a closed surface, with optional substrate friction, through a
// stream function: u = n x grad psi is divergence-free by construction. Taking the curl of
//     eta (Laplacian_B u + K u) - grad p - xi u + f = 0
// gives, in weak form on the linear elements,
//     (eta S M^-1 S - 2 eta S_K + xi S) psi = b,   b_i = integral (f x n) . grad phi_i,
// S the cotangent stiffness, M the lumped mass and S_K the stiffness weighted by the Gaussian
// curvature. The matrix is factorised once. Constants are fixed by holding psi at vertex 0.
//
// Without friction the rigid rotations of a sphere (the Killing fields, psi linear in the
// coordinates; one rotation on a surface of revolution) cost nothing and carry no stress:
// their modes, those of the operator whose eigenvalue against S lies below
// 0.05 eta * 4 pi / area, are found once, their share of the force (its net torque) is
// dropped and the answer is held at zero net rotation. The harmonic flows of a surface of
// genus one or more are not stream-function flows and are not represented.
#pragma once

#include <Eigen/SparseCholesky>
#include <memory>
#include <vector>

#include "surface/surface_domain.hpp"

namespace kestrane {

struct SurfaceFlow {
    std::vector<double> psi;
    std::vector<Point3> velocity;  // per vertex, tangent
};

class SurfaceStokes {
public:
    SurfaceStokes(SharedSurface domain, double eta, double friction);

    // Flow for a force density given per vertex in space (its normal part is dropped).
    SurfaceFlow solve_force(const std::vector<Point3>& force) const;
    // The right-hand side b for a vertex force density.
    std::vector<double> curl_source(const std::vector<Point3>& force) const;
    // Flow for a right-hand side b.
    SurfaceFlow solve_source(std::vector<double> b) const;
    // u = n x grad psi at the vertices: area-weighted triangle gradients, made tangent.
    std::vector<Point3> velocity_of(const std::vector<double>& psi) const;

    std::size_t n_rigid_modes() const { return rigid_.size(); }
    double eta() const { return eta_; }
    double friction() const { return friction_; }

private:
    void find_rigid_modes();

    SharedSurface domain_;
    double eta_;
    double friction_;
    SparseMatrix stiffness_pinned_;  // S with vertex 0's row and column cleared
    std::shared_ptr<Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>>> factor_;
    std::vector<Eigen::VectorXd> rigid_;  // S-orthonormal
};

}  // namespace kestrane
