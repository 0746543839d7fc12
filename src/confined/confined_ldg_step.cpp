#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "confined/confined_ldg.hpp"
#include "core/error.hpp"

namespace kestrane {

namespace {

double norm2(const std::vector<double>& a) {
    double s = 0.0;
    for (double v : a) s += v * v;
    return std::sqrt(s);
}

}  // namespace

// Mass plus tau times the symmetric stiffness star0 * laplacian on free rows. Wall rows are
// the identity in the operator; `zero_wall_rows` gives 0 there instead, as the search
// directions need. Returns p.out, which the conjugate gradient wants next.
double ConfinedLdg::apply_implicit(const std::vector<double>& x, double tau, std::vector<double>& out,
                                   bool zero_wall_rows) const {
    const auto& lap = ops_.laplacian;
    const int* outer = lap.outerIndexPtr();
    const int* inner = lap.innerIndexPtr();
    const double* values = lap.valuePtr();
    const std::size_t n = x.size();
    out.resize(n);
    double x_dot_out = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        double v;
        if (boundary_[i]) {
            v = zero_wall_rows ? 0.0 : x[i];
        } else {
            double lx = 0.0;
            for (int k = outer[i]; k < outer[i + 1]; ++k) lx += values[k] * x[inner[k]];
            v = mass_[i] * x[i] + tau * mass_[i] * lx;
        }
        out[i] = v;
        x_dot_out += x[i] * v;
    }
    return x_dot_out;
}

std::size_t ConfinedLdg::solve_implicit(const std::vector<double>& b, std::vector<double>& x,
                                        double tau, double cg_tol,
                                        std::size_t max_iterations) const {
    const std::size_t n = n_vertices();
    if (b.size() != n || x.size() != n)
        internal_failure("implicit solve of length " + std::to_string(b.size()) + "/" +
                         std::to_string(x.size()) + " on a mesh of " + std::to_string(n) + " vertices");

    std::vector<double> inv_d(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double d = boundary_[i] ? 1.0 : mass_[i] + tau * mass_[i] * ldiag_[i];
        inv_d[i] = std::abs(d) < 1e-300 ? 1.0 : 1.0 / d;
    }
    const double tol = cg_tol * std::max(norm2(b), 1e-300);

    // The loops are fused: each pass over the vectors also forms the dot product needed next.
    std::vector<double> r(n), z(n), p(n), q(n);
    apply_implicit(x, tau, q, false);
    double rr = 0.0, rho = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        r[i] = boundary_[i] ? 0.0 : b[i] - q[i];
        z[i] = r[i] * inv_d[i];
        p[i] = z[i];
        rr += r[i] * r[i];
        rho += r[i] * z[i];
    }
    if (std::sqrt(rr) <= tol) return 0;

    std::size_t iterations = 0;
    while (iterations < max_iterations) {
        const double den = apply_implicit(p, tau, q, true);
        if (std::abs(den) < 1e-300) break;
        const double alpha = rho / den;
        rr = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            x[i] += alpha * p[i];
            r[i] -= alpha * q[i];
            rr += r[i] * r[i];
        }
        ++iterations;
        if (std::sqrt(rr) <= tol) break;
        double rho_next = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            z[i] = r[i] * inv_d[i];
            rho_next += z[i] * r[i];
        }
        const double beta = rho_next / rho;
        for (std::size_t i = 0; i < n; ++i) p[i] = z[i] + beta * p[i];
        rho = rho_next;
    }
    return iterations;
}

StepReport ConfinedLdg::implicit_update(ConfinedQ& field, const ConfinedQ& explicit_part,
                                        double dt, double cg_tol) const {
    const std::size_t n = n_vertices();
    const double tau = constants_.k_frank * dt / constants_.gamma;
    StepReport report;
    double worst = 0.0;
    const std::vector<double>* old_parts[2] = {&field.qxx, &field.qxy};
    const std::vector<double>* star_parts[2] = {&explicit_part.qxx, &explicit_part.qxy};
    std::vector<double> solved[2];
    for (int c = 0; c < 2; ++c) {
        std::vector<double> b(n);
        for (std::size_t i = 0; i < n; ++i) b[i] = mass_[i] * (*star_parts[c])[i];
        for (std::size_t k = 0; k < anchor_.size(); ++k) b[k] = anchor_[k][c];
        solved[c] = *old_parts[c];
        report.iterations = std::max(report.iterations, solve_implicit(b, solved[c], tau, cg_tol));
        for (std::size_t i = 0; i < n; ++i) {
            const double change = std::abs(solved[c][i] - (*old_parts[c])[i]);
            if (change > worst) worst = change;  // a NaN change never compares greater
        }
    }
    report.worst_change = worst;
    field.qxx = std::move(solved[0]);
    field.qxy = std::move(solved[1]);
    impose_anchoring(field);
    return report;
}

StepReport ConfinedLdg::step(ConfinedQ& field, const std::vector<std::array<double, 2>>& velocity,
                             const std::vector<Block2>& velocity_gradient, double dt,
                             double cg_tol) const {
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
        const double beta = -(a + 2.0 * c * q2) / gamma;
        const double ux = velocity[i][0], uy = velocity[i][1];
        const auto& g = grads[i];
        const double adv_xx = ux * g[0] + uy * g[1];
        const double adv_xy = ux * g[2] + uy * g[3];

        const auto& G = velocity_gradient[i];
        const double exx = G[0];
        const double exy = (G[1] + G[2]) / 2.0;
        const double omega = (G[1] - G[2]) / 2.0;
        const double f_q = lambda * std::sqrt(4.0 * q2);
        const double tr_qe = 2.0 * exy * qxy + 2.0 * qxx * exx;
        const double s_xx = f_q * exx - 2.0 * omega * qxy - 2.0 * qxx * tr_qe;
        const double s_xy = 2.0 * omega * qxx + f_q * exy - 2.0 * qxy * tr_qe;

        star.qxx[i] = qxx + dt * (beta * qxx - adv_xx + s_xx);
        star.qxy[i] = qxy + dt * (beta * qxy - adv_xy + s_xy);
    }
    return implicit_update(field, star, dt, cg_tol);
}

double ConfinedLdg::passive_step(ConfinedQ& field, double dt, double cg_tol) const {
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
    return implicit_update(field, star, dt, cg_tol).worst_change;
}

std::pair<std::size_t, double> ConfinedLdg::relax(ConfinedQ& field, double dt, std::size_t n,
                                                  double tol) const {
    double last = std::numeric_limits<double>::infinity();
    std::size_t done = 0;
    while (done < n) {
        last = passive_step(field, dt, 1e-10);
        ++done;
        if (last < tol) break;
    }
    return {done, last};
}

}  // namespace kestrane
