/*
 * Factorises the stream-function Stokes operator once and turns vertex force densities into a
 * tangent, divergence-free flow. The constructor builds the operator, pins vertex 0 and factors
 * it. Without friction it then calls find_rigid_modes, which needs factor_ and stiffness_pinned_
 * already set. solve_force runs curl_source (force to right-hand side), then solve_source (drop
 * the rigid share, solve, remove the mean), then velocity_of (psi to vertex velocities). The
 * pinned stiffness and rigid_ are read by every solve.
 */
#include "surface/surface_stokes.hpp"

#include <Eigen/Dense>
#include <cmath>
#include <numbers>

#include "core/error.hpp"
#include "core/rng.hpp"

namespace kestrane {

namespace {

using ColMatrix = Eigen::SparseMatrix<double>;


// Clears row and column 0 and puts `diagonal` there: psi_0 = 0 fixes the constant.
ColMatrix pinned(const ColMatrix& a, double diagonal) {
    // Zeroing entries in place keeps the sparsity pattern; prune then removes the explicit zeros.
    // With diagonal 0, as for S, row and column 0 end up fully empty.
    ColMatrix out = a;
    for (int k = 0; k < out.outerSize(); ++k) {
        for (ColMatrix::InnerIterator it(out, k); it; ++it) {
            if (it.row() == 0 || it.col() == 0) it.valueRef() = 0.0;
        }
    }
    // coeffRef inserts the entry if a has none at (0, 0).
    out.coeffRef(0, 0) = diagonal;
    out.prune(0.0);
    return out;
}

}  // namespace

SurfaceStokes::SurfaceStokes(SharedSurface domain, double eta, double friction)
    : domain_(std::move(domain)), eta_(eta), friction_(friction) {
    const SurfaceDomain& d = *domain_;
    const SurfaceComplex& m = d.complex();
    const ColMatrix s = d.stiffness;
    std::vector<double> inv_mass(d.mass.size());
    for (std::size_t i = 0; i < inv_mass.size(); ++i) inv_mass[i] = 1.0 / d.mass[i];
    const ColMatrix minv = filtered_diagonal(inv_mass);
    std::vector<double> weighted(m.n_edges());
    for (std::size_t e = 0; e < m.n_edges(); ++e) {
        // Curvature on an edge is the mean of its two endpoints, e.g. K = 1 and K = 3 give 2,
        // scaled by the edge's star1 weight.
        const double k = 0.5 * (d.gaussian_curvature[m.edges[e][0]] + d.gaussian_curvature[m.edges[e][1]]);
        weighted[e] = d.operators.star1[e] * k;
    }
    const ColMatrix s_k = surface_stiffness(m, weighted);
    ColMatrix a = eta * (s * (minv * s)) - 2.0 * eta * s_k + friction * s;
    // The pinned diagonal takes the size of A's own (0, 0) entry so that row stays on the scale of
    // the rest; it falls back to 1 if that entry is zero.
    const double scale = std::abs(a.coeff(0, 0)) > 0.0 ? std::abs(a.coeff(0, 0)) : 1.0;
    factor_ = std::make_shared<Eigen::SimplicialLDLT<ColMatrix>>();
    factor_->compute(pinned(a, scale));
    if (factor_->info() != Eigen::Success) internal_failure("the surface Stokes matrix could not be factorised");
    // Cleared in row and column 0, so S-products ignore vertex 0, matching psi(0) = 0 in every
    // solve.
    stiffness_pinned_ = pinned(s, 0.0);
    // With friction rigid_ stays empty, and solve_source's projections do nothing.
    if (friction == 0.0) find_rigid_modes();
}

// Subspace iteration with the factor on a few start vectors (the coordinates, which hold the
// rotations of a round surface, and three random ones), then Rayleigh-Ritz for the pencil
// (S A^-1 S, S), whose largest eigenvalues are the inverses of the smallest of (A, S).
void SurfaceStokes::find_rigid_modes() {
    const SurfaceDomain& d = *domain_;
    const auto n = static_cast<Eigen::Index>(d.n_vertices());
    constexpr int kBlock = 6;
    Eigen::MatrixXd x(n, kBlock);
    // Fixed seed: the random start vectors, and so the modes found, are the same on every
    // construction.
    Xoshiro256pp rng(12345);
    for (Eigen::Index i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) x(i, c) = d.complex().vertices[static_cast<std::size_t>(i)][c];
        for (int c = 3; c < kBlock; ++c) x(i, c) = rng.uniform53() - 0.5;
    }
    const ColMatrix& s = stiffness_pinned_;
    auto solve_block = [&](const Eigen::MatrixXd& rhs) {
        Eigen::MatrixXd out(n, kBlock);
        for (int c = 0; c < kBlock; ++c) out.col(c) = factor_->solve(rhs.col(c));
        // Keeps each iterate consistent with the pinned vertex.
        out.row(0).setZero();
        return out;
    };
    Eigen::VectorXd inverse_mu;
    for (int iteration = 0; iteration < 20; ++iteration) {
        // One step of inverse iteration, x <- A^-1 S x, which strengthens the smallest modes of
        // (A, S).
        x = solve_block(s * x);
        const Eigen::MatrixXd sx = s * x;
        const Eigen::MatrixXd gram = x.transpose() * sx;
        // The Rayleigh-Ritz pair: gram = X^T S X and pencil = (SX)^T A^-1 (SX). Both are
        // symmetrised next against rounding.
        const Eigen::MatrixXd pencil = sx.transpose() * solve_block(sx);
        Eigen::GeneralizedSelfAdjointEigenSolver<Eigen::MatrixXd> ritz(0.5 * (pencil + pencil.transpose()),
                                                                        0.5 * (gram + gram.transpose()));
        x = x * ritz.eigenvectors();
        // The eigenvalues come ascending, so the loop below starts from the largest inverse, the
        // softest mode.
        inverse_mu = ritz.eigenvalues();
    }
    // A mode is kept when |1/mu| exceeds 1/threshold. For a unit sphere with eta = 1, the area is
    // 4 pi, the threshold is 0.05, and the mode is kept when mu < 0.05.
    const double threshold = 0.05 * eta_ * 4.0 * std::numbers::pi / d.mesh.area;
    rigid_.clear();
    for (int c = kBlock - 1; c >= 0; --c) {
        // A rigid mode may come out slightly negative on a coarse mesh: its size is what counts.
        if (!(std::abs(inverse_mu(c)) * threshold > 1.0)) continue;
        Eigen::VectorXd v = x.col(c);
        // Gram-Schmidt in the S inner product against the modes kept so far. A vector with nothing
        // left (norm 0) is dropped.
        for (const auto& u : rigid_) v -= u * u.dot(s * v);
        const double norm = std::sqrt(v.dot(s * v));
        if (norm > 0.0) rigid_.push_back(v / norm);
    }
}

std::vector<double> SurfaceStokes::curl_source(const std::vector<Point3>& force) const {
    const SurfaceDomain& d = *domain_;
    const SurfaceComplex& m = d.complex();
    std::vector<double> b(d.n_vertices(), 0.0);
    for (std::size_t t = 0; t < m.n_triangles(); ++t) {
        const auto& tri = m.triangles[t];
        Point3 f{0.0, 0.0, 0.0};
        for (std::size_t v : tri)
            for (int c = 0; c < 3; ++c) f[c] += force[v][c] / 3.0;
        const Point3 g = cross(f, d.triangle_normal[t]);
        // grad phi_k is constant on a linear triangle, so area times the dot product is the exact
        // integral of (f x n) . grad phi_k.
        for (int k = 0; k < 3; ++k) b[tri[k]] += d.triangle_area[t] * dot(g, d.basis_gradients[t][k]);
    }
    return b;
}

SurfaceFlow SurfaceStokes::solve_source(std::vector<double> b) const {
    const auto n = static_cast<Eigen::Index>(b.size());
    Eigen::VectorXd r = Eigen::Map<Eigen::VectorXd>(b.data(), n);
    // Matches the pinned row: the factor holds psi(0) at zero.
    r(0) = 0.0;
    // Removes the source's S-weighted component along each rigid mode, so the net torque drives
    // nothing.
    for (const auto& v : rigid_) r -= (stiffness_pinned_ * v) * v.dot(r);
    Eigen::VectorXd psi = factor_->solve(r);
    psi(0) = 0.0;
    // The answer is projected to zero rigid rotation in the S inner product.
    for (const auto& v : rigid_) psi -= v * v.dot(stiffness_pinned_ * psi);
    // The constant is free: report the field of zero mean.
    const SurfaceDomain& d = *domain_;
    double mean = 0.0;
    // Mass-weighted mean over the mesh area.
    for (Eigen::Index i = 0; i < n; ++i) mean += d.mass[static_cast<std::size_t>(i)] * psi(i);
    mean /= d.mesh.area;
    SurfaceFlow flow;
    flow.psi.resize(b.size());
    for (Eigen::Index i = 0; i < n; ++i) flow.psi[static_cast<std::size_t>(i)] = psi(i) - mean;
    flow.velocity = velocity_of(flow.psi);
    return flow;
}

SurfaceFlow SurfaceStokes::solve_force(const std::vector<Point3>& force) const {
    return solve_source(curl_source(force));
}

std::vector<Point3> SurfaceStokes::velocity_of(const std::vector<double>& psi) const {
    const SurfaceDomain& d = *domain_;
    const SurfaceComplex& m = d.complex();
    std::vector<Point3> u(d.n_vertices(), {0.0, 0.0, 0.0});
    std::vector<double> weight(d.n_vertices(), 0.0);
    for (std::size_t t = 0; t < m.n_triangles(); ++t) {
        const auto& tri = m.triangles[t];
        Point3 g{0.0, 0.0, 0.0};
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c) g[c] += psi[tri[k]] * d.basis_gradients[t][k][c];
        // n x grad psi per triangle, constant on each triangle.
        const Point3 w = cross(d.triangle_normal[t], g);
        for (std::size_t v : tri) {
            for (int c = 0; c < 3; ++c) u[v][c] += d.triangle_area[t] * w[c];
            weight[v] += d.triangle_area[t];
        }
    }
    for (std::size_t v = 0; v < u.size(); ++v) {
        const Point3& n = d.connection.normal[v];
        // The area-weighted average of the surrounding triangles' values; the normal part is then
        // removed with the vertex normal.
        for (int c = 0; c < 3; ++c) u[v][c] /= weight[v];
        const double along = dot(u[v], n);
        for (int c = 0; c < 3; ++c) u[v][c] -= along * n[c];
    }
    return u;
}

}  // namespace kestrane
