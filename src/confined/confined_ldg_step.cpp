/*
 * Advances the Q field in two stages. An explicit stage forms a predicted field from bulk
 * relaxation, advection by the given velocity and a flow coupling term. implicit_update then
 * solves mass plus tau times the Laplacian against that prediction for both components together,
 * with tau = k_frank dt / gamma. passive_step keeps only the bulk term, and relax repeats it until
 * the largest per-vertex change falls below a tolerance. step and passive_step both end in
 * implicit_update, which reimposes anchoring and reports the largest change and the CG iterations.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "confined/confined_ldg.hpp"
#include "core/error.hpp"

namespace kestrane {

StepReport ConfinedLdg::implicit_update(ConfinedQ& field, const ConfinedQ& explicit_part, double dt,
                                        double cg_tol, InterruptPoll* poll) const {
    const std::size_t n = n_vertices();
    // For example, k_frank 1, dt 0.01 and gamma 10 give tau 0.001.
    const double tau = constants_.k_frank * dt / constants_.gamma;
    const std::vector<double>& mass = domain_->mass();
    StepReport report;
    double worst = 0.0;
    const std::vector<double>* old_parts[2] = {&field.qxx, &field.qxy};
    const std::vector<double>* star_parts[2] = {&explicit_part.qxx, &explicit_part.qxy};
    std::vector<double> solved[2];
    std::vector<double> rhs[2];
    for (int c = 0; c < 2; ++c) {
        rhs[c].resize(n);
        // The right-hand side is the mass-weighted predicted field. The first anchor_.size() rows
        // are then replaced by component c of each anchor entry.
        for (std::size_t i = 0; i < n; ++i) rhs[c][i] = mass[i] * (*star_parts[c])[i];
        for (std::size_t k = 0; k < anchor_.size(); ++k) rhs[c][k] = anchor_[k][c];
        // The solve starts from the current field. Wall rows keep this start value through the CG
        // solve.
        solved[c] = *old_parts[c];
    }
    // Two independent solves with one matrix, run side by side so each pass reads it once.
    const auto iterations = conjugate_gradients({&rhs[0], &rhs[1]}, {&solved[0], &solved[1]}, 2, tau, cg_tol,
                                                kMaxCgIterations, poll);
    // The slower of the two solves is reported.
    report.iterations = std::max(iterations[0], iterations[1]);
    for (int c = 0; c < 2; ++c) {
        for (std::size_t i = 0; i < n; ++i) {
            const double change = std::abs(solved[c][i] - (*old_parts[c])[i]);
            if (change > worst) worst = change;  // a NaN change never compares greater
        }
    }
    report.worst_change = worst;
    field.qxx = std::move(solved[0]);
    field.qxy = std::move(solved[1]);
    // worst_change was measured before anchoring is reimposed here.
    impose_anchoring(field);
    return report;
}

StepReport ConfinedLdg::step(ConfinedQ& field, const std::vector<std::array<double, 2>>& velocity,
                             const std::vector<Block2>& velocity_gradient, double dt, double cg_tol,
                             InterruptPoll* poll) const {
    check_field(field);
    const std::size_t n = n_vertices();
    if (velocity.size() != n || velocity_gradient.size() != n)
        internal_failure("flow of " + std::to_string(velocity.size()) + "/" +
                         std::to_string(velocity_gradient.size()) + " vertices on a mesh of " +
                         std::to_string(n) + " vertices");
    const auto grads = vertex_gradients(field);
    const double a = constants_.a_landau, c = constants_.c_landau;
    const double gamma = constants_.gamma, lambda = constants_.lambda;

    ConfinedQ star;
    star.qxx.resize(n);
    star.qxy.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double qxx = field.qxx[i], qxy = field.qxy[i];
        const double q2 = qxx * qxx + qxy * qxy;
        // beta is the bulk relaxation rate -(a + 2c(qxx² + qxy²))/gamma, taken at the
        // start-of-step value.
        const double beta = -(a + 2.0 * c * q2) / gamma;
        const double ux = velocity[i][0], uy = velocity[i][1];
        const auto& g = grads[i];
        // This is advection u·∇Q, using the block layout from vertex_gradients.
        const double adv_xx = ux * g[0] + uy * g[1];
        const double adv_xy = ux * g[2] + uy * g[3];

        const auto& G = velocity_gradient[i];
        // exx is taken from entry 0, exy is the mean of entries 1 and 2, and omega is half their
        // difference.
        const double exx = G[0];
        const double exy = (G[1] + G[2]) / 2.0;
        const double omega = (G[1] - G[2]) / 2.0;
        // f_q equals 2 lambda sqrt(qxx² + qxy²); for example, qxx 0.3 and qxy 0.4 give f_q =
        // lambda.
        const double f_q = lambda * std::sqrt(4.0 * q2);
        // For two traceless symmetric tensors, this is the trace of Q times E.
        const double tr_qe = 2.0 * exy * qxy + 2.0 * qxx * exx;
        const double s_xx = f_q * exx - 2.0 * omega * qxy - 2.0 * qxx * tr_qe;
        const double s_xy = 2.0 * omega * qxx + f_q * exy - 2.0 * qxy * tr_qe;

        // Forward Euler covers everything except the Laplacian term, which implicit_update treats
        // implicitly.
        star.qxx[i] = qxx + dt * (beta * qxx - adv_xx + s_xx);
        star.qxy[i] = qxy + dt * (beta * qxy - adv_xy + s_xy);
    }
    return implicit_update(field, star, dt, cg_tol, poll);
}

double ConfinedLdg::passive_step(ConfinedQ& field, double dt, double cg_tol, InterruptPoll* poll) const {
    check_field(field);
    const std::size_t n = n_vertices();
    const double a = constants_.a_landau, c = constants_.c_landau, gamma = constants_.gamma;
    ConfinedQ star;
    star.qxx.resize(n);
    star.qxy.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double qxx = field.qxx[i], qxy = field.qxy[i];
        const double beta = -(a + 2.0 * c * (qxx * qxx + qxy * qxy)) / gamma;
        star.qxx[i] = qxx + dt * beta * qxx;
        star.qxy[i] = qxy + dt * beta * qxy;
    }
    return implicit_update(field, star, dt, cg_tol, poll).worst_change;
}

std::pair<std::size_t, double> ConfinedLdg::relax(ConfinedQ& field, double dt, std::size_t n, double tol,
                                                  InterruptPoll* poll) const {
    double last = std::numeric_limits<double>::infinity();
    std::size_t done = 0;
    while (done < n) {
        // Polling happens between steps, not before the first one.
        if (done > 0 && poll != nullptr) poll->between_steps(done);
        // Every relaxation step solves to a fixed CG tolerance of 1e-10, whatever the run's
        // cg_tol.
        last = passive_step(field, dt, 1e-10, poll);
        ++done;
        // n = 0 runs no step and returns (0, infinity).
        if (last < tol) break;
    }
    return {done, last};
}

}  // namespace kestrane
