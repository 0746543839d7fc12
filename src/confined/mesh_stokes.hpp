// Incompressible Stokes flow driven by the nematic stress, in stream-function form: the
// fourth-order problem splits into two Poisson solves (vorticity, then stream function),
// both held at zero on the wall list. Free slip stops there. No slip adds the combination of
// precomputed wall fields, one per wall vertex, for which the Green identity of the stream
// function holds at every wall vertex i,
//     integral of grad phi_i . grad psi + M_i omega_i = 0,
// the weak form of dpsi/dn = 0 (phi_i the hat function of i, M_i its lumped mass, omega_i
// the wall vorticity). The first term is taken on a local quadratic fit of psi rather than on
// its linear interpolant, whose error near a clamped wall (psi ~ d^2) is as large as the
// terms themselves: so the wall vorticity is consistent and the wall converges at second
// order. Built once on a shared domain; a solve changes nothing in the solver.
#pragma once

#include <Eigen/Dense>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "confined/confined_domain.hpp"
#include "confined/confined_ldg.hpp"
#include "confined/mesh_poisson.hpp"
#include "core/interrupt.hpp"

namespace kestrane {

enum class WallCondition { NoSlip, FreeSlip };

using SurfaceVector = std::array<double, 3>;

struct StokesSolution {
    std::vector<SurfaceVector> velocity;  // z component 0 on a planar mesh
    std::vector<double> psi;
    std::vector<double> omega;  // the vorticity solve's answer: the next solve's warm start
    // No slip: the vorticity the wall fields put on each wall-list vertex (omega is zero
    // there), so that the wall's Green identity holds with it. Empty for free slip.
    std::vector<double> wall_vorticity;
    std::size_t iterations = 0;  // vorticity plus stream-function iterations
};

// Where the two Poisson solves of a flow solve start: the vorticity and the stream function
// of an earlier solve, when they have one value per vertex.
struct StokesWarmStart {
    const std::vector<double>* omega = nullptr;
    const std::vector<double>* psi = nullptr;
};

class MeshStokes {
public:
    // `wall` is the run's wall vertex list (the wall and the near-wall layer); it is the
    // Dirichlet set of both Poisson solves. For NoSlip this makes one pair of solves per wall
    // vertex (in lock-step blocks) and factorises the dense wall influence matrix.
    MeshStokes(SharedDomain domain, std::vector<std::size_t> wall, WallCondition condition);

    // Active stress only: sigma = -zeta Q. Zero flow and 0 iterations for |zeta| or |eta|
    // below 1e-30. `poll` is asked between solver iterations.
    StokesSolution solve_active(const ConfinedQ& q, double zeta, double eta, StokesWarmStart warm, double tol,
                                InterruptPoll* poll = nullptr) const;
    // The stress of the Q-tensor solver. Zero flow and 0 iterations for |eta| below 1e-30.
    StokesSolution solve_full(const ConfinedStress& stress, double eta, StokesWarmStart warm, double tol,
                              InterruptPoll* poll = nullptr) const;
    // The stream function and vorticity for a given vertex source s (Laplacian^2 psi = s),
    // with the wall condition, before any velocity is formed.
    StokesSolution solve_source(const std::vector<double>& s, StokesWarmStart warm, double tol,
                                InterruptPoll* poll = nullptr) const;

    // The vertex source -z.curl(div sigma) / eta, area-weighted (exposed for tests).
    std::vector<double> source(const ConfinedStress& stress, double eta) const;
    // Vertex gradients of a vertex field: the gradient at the vertex of the weighted
    // least-squares quadratic through its neighbours' values (exact for a quadratic, so the
    // velocity converges at second order with the stream function); on the wall list, and
    // where the neighbours cannot fix a quadratic, the least-squares fit of the edge slopes.
    std::vector<SurfaceVector> vertex_gradients(const std::vector<double>& f) const;
    // No slip: the Green identity at each wall-list vertex, in list order, for the solution's
    // psi and wall vorticity; zero (to the solve tolerance) for every no-slip solution.
    std::vector<double> wall_identity_residual(const StokesSolution& solution) const;

    const std::vector<std::size_t>& wall() const { return wall_; }
    const MeshPoisson& poisson() const { return poisson_; }
    const std::vector<SurfaceVector>& normals() const { return normals_; }
    const std::vector<SurfaceVector>& frames() const { return e1_; }
    std::size_t n_vertices() const { return domain_->n_vertices(); }

private:
    struct TriangleBasis {
        bool usable = false;
        SurfaceVector normal{};
        double third = 0.0;
        std::array<SurfaceVector, 3> g{};  // gradients of the three linear basis functions
    };

    // The gradient weights of one vertex's quadratic fit, on the differences f_j - f_v of its
    // neighbours, along its frame (e1, n x e1); none where the fit is singular.
    struct RingFit {
        std::vector<std::size_t> vertex;
        std::vector<double> along_e1;
        std::vector<double> along_e2;
    };
    RingFit ring_fit(std::size_t v) const;

    SurfaceVector position(std::size_t v) const;
    SurfaceVector gradient_at(const std::vector<double>& f, std::size_t v) const;
    StokesSolution zero_flow() const;
    StokesSolution solve_stress(const ConfinedStress& stress, double eta, StokesWarmStart warm, double tol,
                                InterruptPoll* poll) const;
    // One wall-list vertex's Green-identity stiffness term as weights on the free vertices.
    struct WallRow {
        std::vector<std::size_t> vertex;
        std::vector<double> weight;
        double apply(const std::vector<double>& f) const;
    };
    WallRow wall_row(std::size_t v, const std::vector<std::uint8_t>& on_wall) const;
    void build_wall_influence();
    // Adds the wall fields to the free-slip answer; returns their wall vorticities, empty
    // when the wall matrix cannot be solved (no correction made).
    std::vector<double> correct_wall(std::vector<double>& psi) const;

    SharedDomain domain_;
    // Both solves share the Dirichlet set and so the one (immutable) solver.
    MeshPoisson poisson_;
    std::vector<double> vertex_area_;
    std::vector<SurfaceVector> normals_;
    std::vector<SurfaceVector> e1_;
    // Per vertex, the inverse of (sum of t t^T over its edges + n n^T), or zero.
    std::vector<std::array<double, 9>> gradient_frames_;
    std::vector<RingFit> ring_fits_;
    std::vector<TriangleBasis> basis_;
    std::vector<std::size_t> wall_;
    WallCondition condition_;

    // No slip only: the wall rows, the fields psi_j and the wall matrix
    // C_ij = row_i(psi_j) + M_i delta_ij with its factorisations.
    std::vector<WallRow> wall_rows_;
    std::vector<std::vector<double>> wall_fields_;
    std::optional<Eigen::PartialPivLU<Eigen::MatrixXd>> influence_lu_;
    // Only for a singular C: least squares with the singular values below 1e-12 dropped.
    std::optional<Eigen::BDCSVD<Eigen::MatrixXd>> influence_svd_;
};

}  // namespace kestrane
