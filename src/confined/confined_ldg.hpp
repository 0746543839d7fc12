// The Q-tensor side of a confined run: a symmetric traceless 2x2 order tensor on the
// vertices of a boundary-conforming mesh, advanced by the Beris-Edwards equation with the
// bulk terms and the flow coupling explicit and the one-constant elastic term implicit.
// Wall vertices 0 .. n_boundary - 1 carry Dirichlet anchoring, imposed again after every
// update. Built once on a shared domain; every operation is const and works on a
// caller-owned field.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "confined/confined_constants.hpp"
#include "confined/confined_domain.hpp"
#include "core/interrupt.hpp"
#include "dec/operators.hpp"
#include "dec/triangle_mesh.hpp"

namespace kestrane {

// Qyy = -qxx, Qyx = qxy.
struct ConfinedQ {
    std::vector<double> qxx;
    std::vector<double> qxy;
    std::size_t size() const { return qxx.size(); }
};

struct ConfinedStress {
    std::vector<double> sigma_xx;    // symmetric traceless part (sigma_yy = -sigma_xx)
    std::vector<double> sigma_xy;
    std::vector<double> sigma_anti;  // the xy entry of Q H - H Q
};

// Per-vertex 2x2 blocks: four values each.
using Block2 = std::array<double, 4>;

struct StepReport {
    std::size_t iterations = 0;  // the larger of the two component solves
    double worst_change = 0.0;   // largest |Q_new - Q_old|, NaN ignored
};

class ConfinedLdg {
public:
    static constexpr std::size_t kMaxCgIterations = 2000;

    // The wall vertices are the domain's first n_boundary vertices, anchored by the formula
    // of the mesh's own anchoring at the run's s0.
    ConfinedLdg(SharedDomain domain, const ConfinedConstants& constants, double q_anchor);

    void impose_anchoring(ConfinedQ& field) const;
    // Uniform random director angles with the equilibrium magnitude, anchoring imposed.
    ConfinedQ random_field(std::uint64_t seed) const;

    // One update in place: explicit bulk, advection and flow coupling, then the implicit
    // elastic solve per component. `velocity` is (ux, uy) per vertex, `velocity_gradient`
    // (dux/dx, duy/dx, dux/dy, duy/dy) per vertex. `poll` is asked between the iterations of
    // the implicit solve; when it stops the update, the field is left as it was.
    StepReport step(ConfinedQ& field, const std::vector<std::array<double, 2>>& velocity,
                    const std::vector<Block2>& velocity_gradient, double dt, double cg_tol,
                    InterruptPoll* poll = nullptr) const;
    // The same update without flow; returns the worst change.
    double passive_step(ConfinedQ& field, double dt, double cg_tol, InterruptPoll* poll = nullptr) const;
    // Up to `n` passive steps with the solve tolerance fixed at 1e-10, stopping once the
    // change falls below `tol`. Returns (steps done, last change); (0, inf) for n = 0. A stop
    // asked by `poll` leaves the field at the last whole step.
    std::pair<std::size_t, double> relax(ConfinedQ& field, double dt, std::size_t n, double tol,
                                         InterruptPoll* poll = nullptr) const;

    // H = -K laplacian Q - (a + 2 c q2) Q, componentwise.
    std::pair<std::vector<double>, std::vector<double>> molecular_field(const ConfinedQ& field) const;
    // Elastic plus active stress; on the vertices of `elastic_mask` only the active part.
    ConfinedStress stress(const ConfinedQ& field, const std::vector<std::size_t>& elastic_mask) const;
    // (dQxx/dx, dQxx/dy, dQxy/dx, dQxy/dy) per vertex: area-weighted triangle gradients.
    std::vector<Block2> vertex_gradients(const ConfinedQ& field) const;
    // Velocity gradient blocks from a least-squares quadratic fit of the stream function over
    // each vertex's neighbours (ux = -dpsi/dy, uy = dpsi/dx); a singular fit leaves zeros.
    std::vector<Block2> velocity_gradient_from_stream(const std::vector<double>& psi) const;
    // Integral of K |grad Q|^2 + (a/2) Tr Q^2 + (c/4) (Tr Q^2)^2 with the lumped mass.
    double free_energy(const ConfinedQ& field) const;

    // The Jacobi-preconditioned conjugate gradient on mass + tau stiffness (identity on wall
    // rows), from the initial guess in `x`; returns the iteration count. Reaching
    // `max_iterations` leaves x at the last iterate.
    std::size_t solve_implicit(const std::vector<double>& b, std::vector<double>& x, double tau,
                               double cg_tol, std::size_t max_iterations = kMaxCgIterations) const;

    const ConfinedDomain& domain() const { return *domain_; }
    const TriangleMesh& mesh() const { return domain_->complex(); }
    const DecOperators& operators() const { return domain_->operators; }
    const ConfinedConstants& constants() const { return constants_; }
    double q_anchor() const { return q_anchor_; }
    std::size_t n_vertices() const { return domain_->n_vertices(); }
    std::size_t n_boundary() const { return anchor_.size(); }
    const std::vector<std::array<double, 2>>& anchor() const { return anchor_; }
    const std::vector<std::uint8_t>& boundary_flags() const { return boundary_; }
    const std::vector<double>& lumped_mass() const { return domain_->mass(); }
    const std::vector<double>& laplacian_diagonal() const { return domain_->laplacian_diagonal; }
    // Ascending list of the other vertices sharing a triangle with vertex v.
    std::vector<std::size_t> neighbours(std::size_t v) const;

private:
    void check_field(const ConfinedQ& field) const;
    // Shared tail of step and passive_step: mass-weighted right-hand side with anchors,
    // two implicit solves from the old field, worst change, anchoring.
    StepReport implicit_update(ConfinedQ& field, const ConfinedQ& explicit_part, double dt, double cg_tol,
                               InterruptPoll* poll) const;
    // Up to two independent Jacobi-preconditioned conjugate-gradient solves with the implicit
    // operator, advanced side by side (each stops on its own); returns their iteration counts.
    std::array<std::size_t, 2> conjugate_gradients(std::array<const std::vector<double>*, 2> b,
                                                   std::array<std::vector<double>*, 2> x, int count, double tau,
                                                   double cg_tol, std::size_t max_iterations,
                                                   InterruptPoll* poll) const;
    // out_c = A x_c for the `count` vectors given, in one pass over the matrix; dots_c = x_c.out_c.
    // With `zero_wall_rows` the wall rows give 0 instead of x (as the search directions need).
    void apply_implicit(const double* const* x, double* const* out, int count, double tau,
                        bool zero_wall_rows, double* dots) const;

    SharedDomain domain_;
    ConfinedConstants constants_;
    double q_anchor_ = 1.0;
    std::vector<std::array<double, 2>> anchor_;
    std::vector<std::uint8_t> boundary_;
};

// S = sqrt(2 (Qxx^2 + Qxy^2)), the scalar order parameter.
inline double order_of(double qxx, double qxy) { return std::sqrt(2.0 * (qxx * qxx + qxy * qxy)); }
std::vector<double> order_parameter(const ConfinedQ& field);
// The director angle 0.5 atan2(Qxy, Qxx), in [-pi/2, pi/2].
std::vector<double> director_angle(const ConfinedQ& field);

}  // namespace kestrane
