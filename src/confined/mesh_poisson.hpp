// The Poisson problem Laplacian u = f on a mesh, as K u = -M f with K the symmetric
// stiffness and M the lumped mass, u held at zero (or given values) on a Dirichlet set.
// Built once: stiffness, preconditioners (direct sparse Cholesky, IC(0), Jacobi, tried in
// that order at solve time); every solve is a preconditioned conjugate gradient.
#pragma once

#include <Eigen/SparseCholesky>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "confined/incomplete_cholesky.hpp"
#include "dec/operators.hpp"

namespace kestrane {

class MeshPoisson {
public:
    enum class Preconditioner { Direct, IncompleteCholesky, Jacobi };

    MeshPoisson(const DecOperators& operators, const std::vector<std::size_t>& dirichlet);

    // Solves K u = -M f on the free vertices with u = 0 on the Dirichlet set, from
    // `warm_start` when it has one value per vertex (else from zero). Returns (u, iterations);
    // at most 10 n + 100 iterations, the last iterate returned without error.
    std::pair<std::vector<double>, std::size_t> solve(const std::vector<double>& f,
                                                      const std::vector<double>* warm_start,
                                                      double tol) const;
    // The same with u = g on the Dirichlet set (g has one value per vertex; only the
    // Dirichlet entries are read). Needs a non-empty Dirichlet set.
    std::vector<double> solve_with_boundary(const std::vector<double>& f,
                                            const std::vector<double>& g, double tol) const;

    std::size_t size() const { return mass_.size(); }
    Preconditioner preconditioner() const;
    const SparseMatrix& stiffness() const { return stiffness_; }
    const std::vector<double>& mass() const { return mass_; }
    const std::vector<std::size_t>& dirichlet() const { return dirichlet_; }
    const std::vector<std::uint8_t>& dirichlet_flags() const { return is_dirichlet_; }
    const std::optional<IncompleteCholesky>& ic_factor() const { return ic_; }
    double direct_shift() const { return direct_eps_; }

    // Drop a factor, so that the fallbacks can be exercised on their own.
    void discard_direct_factor() { direct_.reset(); }
    void discard_ic_factor() { ic_.reset(); }

private:
    using DirectFactor = Eigen::SimplicialLLT<Eigen::SparseMatrix<double>, Eigen::Lower,
                                              Eigen::AMDOrdering<int>>;

    double apply(const std::vector<double>& x, std::vector<double>& out) const;
    void precondition(const std::vector<double>& r, std::vector<double>& z) const;
    std::size_t conjugate_gradient(const std::vector<double>& b, std::vector<double>& x,
                                   double tol) const;

    SparseMatrix stiffness_;
    SparseMatrix system_;  // the operator the conjugate gradient solves with
    std::vector<double> mass_;
    std::vector<std::size_t> dirichlet_;
    std::vector<std::uint8_t> is_dirichlet_;
    std::vector<double> jacobi_;
    std::optional<IncompleteCholesky> ic_;
    // Shared so that copies of a solver share the one factorisation.
    std::shared_ptr<const DirectFactor> direct_;
    double direct_eps_ = 0.0;
};

}  // namespace kestrane
