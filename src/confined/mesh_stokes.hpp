// Incompressible Stokes flow driven by the nematic stress, in stream-function form: the
// fourth-order problem splits into two Poisson solves (vorticity, then stream function),
// both held at zero on the wall list. Free slip stops there; no slip adds the combination
// of precomputed wall fields that zeroes the stream function's slope into the domain.
#pragma once

#include <Eigen/Dense>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "confined/confined_ldg.hpp"
#include "confined/mesh_poisson.hpp"
#include "dec/operators.hpp"
#include "dec/triangle_mesh.hpp"

namespace kestrane {

enum class WallCondition { NoSlip, FreeSlip };

using SurfaceVector = std::array<double, 3>;

struct StokesSolution {
    std::vector<SurfaceVector> velocity;  // z component 0 on a planar mesh
    std::vector<double> psi;
    std::size_t iterations = 0;     // vorticity plus stream-function iterations
};

class MeshStokes {
public:
    // `wall` is the run's wall vertex list (the wall and the near-wall layer); it is the
    // Dirichlet set of both Poisson solves. For NoSlip this performs one lifted solve pair
    // per wall vertex and factorises the dense wall influence matrix.
    MeshStokes(const DecOperators& operators, const TriangleMesh& mesh, std::vector<std::size_t> wall,
               WallCondition condition);

    // Active stress only: sigma = -zeta Q. Zero flow and 0 iterations for |zeta| or |eta| below 1e-30.
    StokesSolution solve_active(const ConfinedQ& q, double zeta, double eta,
                                const std::vector<double>* psi_warm, double tol);
    // The stress of the Q-tensor solver. Zero flow and 0 iterations for |eta| below 1e-30.
    StokesSolution solve_full(const ConfinedStress& stress, double eta,
                              const std::vector<double>* psi_warm, double tol);

    // The vertex source -z.curl(div sigma) / eta, area-weighted (exposed for tests).
    std::vector<double> source(const ConfinedStress& stress, double eta) const;
    // Least-squares vertex gradients from the edge slopes of a vertex field.
    std::vector<SurfaceVector> vertex_gradients(const std::vector<double>& f) const;

    WallCondition condition() const { return condition_; }
    const std::vector<std::size_t>& wall() const { return wall_; }
    const MeshPoisson& poisson() const { return poisson_; }
    const std::vector<SurfaceVector>& normals() const { return normals_; }
    const std::vector<SurfaceVector>& frames() const { return e1_; }
    const std::vector<SurfaceVector>& wall_directions() const { return wall_dirs_; }
    std::size_t n_vertices() const { return positions_.size(); }

private:
    StokesSolution solve(const ConfinedStress& stress, double eta, const std::vector<double>* psi_warm,
                         double tol);
    SurfaceVector gradient_at(const std::vector<double>& f, std::size_t v) const;
    void build_wall_influence();
    void correct_wall(std::vector<double>& psi) const;

    // Both solves share the Dirichlet set and so the one (immutable) solver.
    MeshPoisson poisson_;
    std::vector<SurfaceVector> positions_;
    std::vector<std::array<std::size_t, 3>> triangles_;
    std::vector<std::array<std::size_t, 2>> edges_;
    std::vector<std::vector<std::size_t>> vertex_edges_;
    std::vector<double> vertex_area_;
    std::vector<double> star1_;
    std::vector<SurfaceVector> normals_;
    std::vector<SurfaceVector> e1_;
    // Per vertex, the inverse of (sum of t t^T over its edges + n n^T), or zero.
    std::vector<std::array<double, 9>> gradient_frames_;
    std::vector<std::size_t> wall_;
    WallCondition condition_;
    std::vector<double> vorticity_warm_;

    // No slip only.
    std::vector<SurfaceVector> wall_dirs_;
    std::vector<std::vector<double>> wall_fields_;
    Eigen::MatrixXd influence_;
    std::optional<Eigen::PartialPivLU<Eigen::MatrixXd>> influence_lu_;
    bool influence_singular_ = false;
};

}  // namespace kestrane
