// The Poisson problem Laplacian u = f on a mesh, as K u = -M f with K the symmetric
// stiffness and M the lumped mass, u held at zero (or given values) on a Dirichlet set.
// Built once on a shared domain: the operator, the preconditioners (direct sparse Cholesky,
// IC(0), Jacobi, tried in that order at solve time); every solve is a preconditioned
// conjugate gradient. Many solves with one operator can run in lock step: each lane repeats
// the operations of a solve of its own, in the same order, so it gives the same bits, while
// one pass over the matrix and the factor serves every lane.
#pragma once

#include <Eigen/SparseCholesky>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "confined/confined_domain.hpp"
#include "confined/incomplete_cholesky.hpp"
#include "confined/poisson_lanes.hpp"
#include "core/interrupt.hpp"

namespace kestrane {

class MeshPoisson {
public:
    enum class Preconditioner { Direct, IncompleteCholesky, Jacobi };

    // Right-hand sides of one lock-step solve. Lane vectors are stored vertex by vertex, the
    // lanes of a vertex side by side: entry (i, lane) at [i * kLanes + lane].
    static constexpr std::size_t kLanes = kPoissonLanes;

    MeshPoisson(SharedDomain domain, const std::vector<std::size_t>& dirichlet);

    // Solves K u = -M f on the free vertices with u = 0 on the Dirichlet set, from
    // `warm_start` when it has one value per vertex (else from zero). Returns (u, iterations);
    // at most 10 n + 100 iterations, the last iterate returned without error. `poll` is asked
    // between iterations.
    std::pair<std::vector<double>, std::size_t> solve(const std::vector<double>& f,
                                                      const std::vector<double>* warm_start, double tol,
                                                      InterruptPoll* poll = nullptr) const;
    // The same with u = g on the Dirichlet set (g has one value per vertex; only the
    // Dirichlet entries are read). Needs a non-empty Dirichlet set.
    std::vector<double> solve_with_boundary(const std::vector<double>& f, const std::vector<double>& g,
                                            double tol) const;

    // kLanes solves side by side, each lane exactly `solve(f_lane, nullptr, tol)` and
    // `solve_with_boundary(f_lane, g_lane, tol)`. Arguments and results are lane vectors.
    // `kernel` picks a build of the lock-step solve (the processor's widest by default).
    std::vector<double> solve_lanes(const std::vector<double>& f, double tol, LaneSolver kernel = nullptr) const;
    std::vector<double> solve_with_boundary_lanes(const std::vector<double>& f, const std::vector<double>& g,
                                                  double tol, LaneSolver kernel = nullptr) const;

    std::size_t size() const { return domain_->n_vertices(); }
    Preconditioner preconditioner() const;
    const SparseMatrix& stiffness() const { return domain_->stiffness; }
    const std::vector<double>& mass() const { return domain_->mass(); }
    const std::vector<std::uint8_t>& dirichlet_flags() const { return is_dirichlet_; }
    const std::optional<IncompleteCholesky>& ic_factor() const { return ic_; }

    // Drop a factor, so that the fallbacks can be exercised on their own.
    void discard_direct_factor() { direct_.reset(); }
    void discard_ic_factor() { ic_.reset(); }

private:
    using DirectFactor = Eigen::SimplicialLLT<Eigen::SparseMatrix<double>, Eigen::Lower, Eigen::AMDOrdering<int>>;

    double apply(const std::vector<double>& x, std::vector<double>& out) const;
    void precondition(const std::vector<double>& r, std::vector<double>& z) const;
    std::size_t conjugate_gradient(const std::vector<double>& b, std::vector<double>& x, double tol,
                                   InterruptPoll* poll) const;
    // -M f - K u_D on free rows, 0 on Dirichlet rows, with u_D = g on the Dirichlet set.
    std::vector<double> lifted_rhs(const std::vector<double>& f, const std::vector<double>& lift) const;

    // The lock-step form of conjugate_gradient, on lane vectors.
    void conjugate_gradient_lanes(const std::vector<double>& b, std::vector<double>& x, double tol,
                                  LaneSolver kernel) const;
    // The preconditioner of each lane in turn, for the lock-step solve without a factor.
    void precondition_each_lane(const LaneBlock* r, LaneBlock* z) const;

    SharedDomain domain_;
    SparseMatrix system_;  // the operator the conjugate gradient solves with
    std::vector<std::size_t> dirichlet_;
    std::vector<std::uint8_t> is_dirichlet_;
    std::vector<double> jacobi_;
    std::optional<IncompleteCholesky> ic_;
    // Shared so that copies of a solver share the one factorisation.
    std::shared_ptr<const DirectFactor> direct_;
    std::shared_ptr<const FactorColumns> direct_columns_;
};

}  // namespace kestrane
