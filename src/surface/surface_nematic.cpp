/*
 * Carries out the time stepping and diagnostics of the spin-2 nematic field q on a SurfaceDomain.
 * The constructor factorises M + tau C once, so every implicit_update reuses that factorisation,
 * and dt cannot change without a new object. A step is explicit_part, taking q and an optional
 * vertex velocity to q*, then implicit_update, solving for the new q. stress_force turns q into a
 * force for a flow solve, and velocity_gradient feeds the flow back into explicit_part. All
 * integrals use the domain's lumped vertex masses.
 */
#include "surface/surface_nematic.hpp"

#include <cmath>
#include <numbers>

#include "core/error.hpp"
#include "core/rng.hpp"

namespace kestrane {

namespace {

using ColMatrix = Eigen::SparseMatrix<double>;
using Matrix3 = std::array<std::array<double, 3>, 3>;


// Interleaved (Re, Im) view of a spin field.
Eigen::Map<const Eigen::VectorXd> real_view(const SpinField& q) {
    // Relies on std::complex<double> being laid out as two doubles. q is viewed without a copy as
    // a 2n-long real vector (Re q0, Im q0, Re q1, ...), matching the row order of spin2_stiffness.
    return {reinterpret_cast<const double*>(q.data()), static_cast<Eigen::Index>(2 * q.size())};
}

}  // namespace

SurfaceConstants SurfaceConstants::from_lengths(double active_length, double coherence_length) {
    SurfaceConstants c;
    // With a = -k/xi^2 and c = k/xi^2, s0 = sqrt(-2a/c) = sqrt(2) for any coherence length; xi
    // only sets how stiff the bulk term is against elasticity.
    const double k = 16384.0;
    c.k_frank = k;
    c.a_landau = -k / (coherence_length * coherence_length);
    c.c_landau = k / (coherence_length * coherence_length);
    // An infinite active length means a passive run, so zeta is set to 0.
    c.zeta = std::isinf(active_length) ? 0.0 : k / (active_length * active_length);
    return c;
}

double SurfaceConstants::s0() const { return std::sqrt(-2.0 * a_landau / c_landau); }

SurfaceNematic::SurfaceNematic(SharedSurface domain, SurfaceConstants constants, double dt)
    : domain_(std::move(domain)), constants_(constants), dt_(dt) {
    const SurfaceDomain& d = *domain_;
    std::vector<double> mass2(2 * d.n_vertices());
    // Each vertex mass appears twice, on the Re and the Im row, to match the interleaved layout.
    for (std::size_t v = 0; v < d.n_vertices(); ++v) mass2[2 * v] = mass2[2 * v + 1] = d.mass[v];
    const double tau = constants_.k_frank * dt_ / constants_.gamma;
    const ColMatrix a = ColMatrix(filtered_diagonal(mass2)) + tau * ColMatrix(d.spin2_stiffness);
    // Held through a shared_ptr so that copies of this object share one factorisation.
    implicit_ = std::make_shared<Eigen::SimplicialLDLT<ColMatrix>>(a);
    if (implicit_->info() != Eigen::Success) internal_failure("the implicit elastic matrix could not be factorised");
}

SpinField SurfaceNematic::random_field(std::uint64_t seed) const {
    Xoshiro256pp rng(seed);
    const double magnitude = 0.5 * constants_.s0();
    SpinField q(domain_->n_vertices());
    // |q| = s0/2 gives S = 2|q| = s0; the director angle is half the random phase.
    for (auto& z : q) z = std::polar(magnitude, 2.0 * std::numbers::pi * rng.uniform53());
    return q;
}

SpinField SurfaceNematic::molecular_field(const SpinField& q) const {
    const SurfaceDomain& d = *domain_;
    const Eigen::VectorXd cq = d.spin2_stiffness * real_view(q);
    SpinField h(q.size());
    for (std::size_t v = 0; v < q.size(); ++v) {
        // Dividing the stiffness product by the lumped mass gives the pointwise M^-1 C q, applied
        // to both components.
        const Complex lap(cq(2 * v) / d.mass[v], cq(2 * v + 1) / d.mass[v]);
        h[v] = -constants_.k_frank * lap - (constants_.a_landau + 2.0 * constants_.c_landau * std::norm(q[v])) * q[v];
    }
    return h;
}

std::vector<Point3> SurfaceNematic::stress_force(const SpinField& q, bool passive) const {
    const SurfaceDomain& d = *domain_;
    const SurfaceComplex& m = d.complex();
    const std::size_t nv = d.n_vertices();
    const double k = constants_.k_frank, lambda = constants_.lambda, zeta = constants_.zeta;
    SpinField h;
    if (passive) h = molecular_field(q);
    std::vector<Matrix3> sigma(nv);
    for (std::size_t v = 0; v < nv; ++v) {
        const double qxx = q[v].real(), qxy = q[v].imag();
        // The active stress -zeta Q is always included; with zeta = 0 and passive off, the force
        // is zero everywhere.
        double sxx = -zeta * qxx, sxy = -zeta * qxy, anti = 0.0;
        if (passive) {
            const auto g = d.spin_gradient(q, v, 2);
            const double hxx = h[v].real(), hxy = h[v].imag();
            const double qh = qxx * hxx + qxy * hxy;
            sxx += 2.0 * qh * qxx - lambda * hxx - k * (std::norm(g[0]) - std::norm(g[1]));
            sxy += 2.0 * qh * qxy - lambda * hxy - 2.0 * k * (g[0] * std::conj(g[1])).real();
            // The antisymmetric part Q H - H Q, with Q and H taken as 2 x 2 traceless symmetric
            // matrices.
            anti = 2.0 * (qxx * hxy - hxx * qxy);
        }
        const Point3& a = d.connection.e1[v];
        const Point3& b = d.connection.e2[v];
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                // Lifts the frame tensor into space. a a^T - b b^T carries the xx part, a b^T + b
                // a^T the symmetric xy part, and a b^T - b a^T the antisymmetric part, so the
                // result lies in the vertex's tangent plane.
                sigma[v][i][j] = sxx * (a[i] * a[j] - b[i] * b[j]) + sxy * (a[i] * b[j] + b[i] * a[j]) +
                                 anti * (a[i] * b[j] - b[i] * a[j]);
            }
        }
    }
    // Weak divergence: integral (div sigma) phi_i = -integral sigma grad phi_i, the stress
    // linear over each triangle (its mean taken).
    std::vector<Point3> force(nv, {0.0, 0.0, 0.0});
    for (std::size_t t = 0; t < m.n_triangles(); ++t) {
        const auto& tri = m.triangles[t];
        Matrix3 mean{};
        for (std::size_t v : tri)
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) mean[i][j] += sigma[v][i][j] / 3.0;
        for (int c = 0; c < 3; ++c) {
            const Point3& g = d.basis_gradients[t][c];
            for (int i = 0; i < 3; ++i)
                force[tri[c]][i] -= d.triangle_area[t] * (mean[i][0] * g[0] + mean[i][1] * g[1] + mean[i][2] * g[2]);
        }
    }
    for (std::size_t v = 0; v < nv; ++v) {
        const Point3& n = d.connection.normal[v];
        // Dividing by the lumped mass turns the integrated force into a density. The normal part
        // is then removed so the force stays tangent.
        for (int i = 0; i < 3; ++i) force[v][i] /= d.mass[v];
        const double along = dot(force[v], n);
        for (int i = 0; i < 3; ++i) force[v][i] -= along * n[i];
    }
    return force;
}

std::vector<VelocityGradient> SurfaceNematic::velocity_gradient(const std::vector<Point3>& velocity) const {
    const SurfaceDomain& d = *domain_;
    SpinField w(velocity.size());
    for (std::size_t v = 0; v < velocity.size(); ++v) {
        const auto f = d.in_frame(velocity[v], v);
        // The tangential velocity in the vertex frame becomes ux + i uy, a spin-1 field, so
        // spin_gradient differentiates it with the spin-1 connection.
        w[v] = {f[0], f[1]};
    }
    std::vector<VelocityGradient> g(velocity.size());
    for (std::size_t v = 0; v < velocity.size(); ++v) {
        const auto dw = d.spin_gradient(w, v, 1);
        g[v] = {dw[0].real(), dw[0].imag(), dw[1].real(), dw[1].imag()};
    }
    return g;
}

SpinField SurfaceNematic::explicit_part(const SpinField& q, const std::vector<Point3>& velocity) const {
    const SurfaceDomain& d = *domain_;
    const std::size_t nv = q.size();
    const double a = constants_.a_landau, c = constants_.c_landau;
    const double gamma = constants_.gamma, lambda = constants_.lambda;
    std::vector<VelocityGradient> grad_u;
    if (!velocity.empty()) grad_u = velocity_gradient(velocity);
    SpinField star(nv);
    for (std::size_t v = 0; v < nv; ++v) {
        const double q2 = std::norm(q[v]);
        // The bulk term is divided by gamma here; the elastic term is left to implicit_update.
        Complex rate = -(a + 2.0 * c * q2) / gamma * q[v];
        if (!velocity.empty()) {
            const auto u = d.in_frame(velocity[v], v);
            const auto g = d.spin_gradient(q, v, 2);
            rate -= u[0] * g[0] + u[1] * g[1];
            const double qxx = q[v].real(), qxy = q[v].imag();
            const auto& G = grad_u[v];
            const double exx = G[0];
            // Strain rate and vorticity from the gradient, where G[1] is duy/dx and G[2] is
            // dux/dy.
            const double exy = (G[1] + G[2]) / 2.0;
            const double omega = (G[1] - G[2]) / 2.0;
            // sqrt(4|q|^2) = 2|q| = S, so f_q = lambda S.
            const double f_q = lambda * std::sqrt(4.0 * q2);
            // Tr(Q E) for two traceless symmetric 2 x 2 matrices, 2 (qxx exx + qxy exy).
            const double tr_qe = 2.0 * exy * qxy + 2.0 * qxx * exx;
            rate += Complex(f_q * exx - 2.0 * omega * qxy - 2.0 * qxx * tr_qe,
                            2.0 * omega * qxx + f_q * exy - 2.0 * qxy * tr_qe);
        }
        // A forward Euler step over dt for every term but elasticity.
        star[v] = q[v] + dt_ * rate;
    }
    return star;
}

double SurfaceNematic::implicit_update(SpinField& q, const SpinField& star) const {
    const SurfaceDomain& d = *domain_;
    // The right-hand side is M q*. Solving (M + tau C) q_new = M q* with the stored factorisation
    // gives the backward-Euler elastic step.
    Eigen::VectorXd rhs = real_view(star);
    for (std::size_t v = 0; v < q.size(); ++v) {
        rhs(2 * v) *= d.mass[v];
        rhs(2 * v + 1) *= d.mass[v];
    }
    const Eigen::VectorXd next = implicit_->solve(rhs);
    double worst = 0.0;
    for (std::size_t v = 0; v < q.size(); ++v) {
        const Complex z(next(2 * v), next(2 * v + 1));
        const double change = std::abs(z - q[v]);
        if (change > worst) worst = change;  // a NaN change never compares greater
        q[v] = z;
    }
    return worst;
}

double SurfaceNematic::free_energy(const SpinField& q) const {
    const SurfaceDomain& d = *domain_;
    const Eigen::Map<const Eigen::VectorXd> x = real_view(q);
    // |grad Q|^2 = 2 |grad q|^2; its integral is 2 q^H C q.
    double total = constants_.k_frank * 2.0 * x.dot(d.spin2_stiffness * x) / 2.0;
    for (std::size_t v = 0; v < q.size(); ++v) {
        // At equilibrium |q| = s0/2, so tr = s0^2/2 = 1 and the bulk density is a/2 + c/4 = -k/(4
        // xi^2).
        const double tr = 2.0 * std::norm(q[v]);
        total += d.mass[v] * (0.5 * constants_.a_landau * tr + 0.25 * constants_.c_landau * tr * tr);
    }
    return total;
}

std::vector<double> order_of(const SpinField& q) {
    std::vector<double> s(q.size());
    for (std::size_t v = 0; v < q.size(); ++v) s[v] = 2.0 * std::abs(q[v]);
    return s;
}

std::vector<Point3> directors_of(const SurfaceDomain& domain, const SpinField& q) {
    std::vector<Point3> n(q.size());
    for (std::size_t v = 0; v < q.size(); ++v) {
        // Halving the phase gives the director angle in the frame. n and -n are the same director,
        // so the sign of the result carries no meaning.
        const double phi = 0.5 * std::arg(q[v]);
        n[v] = domain.from_frame(std::cos(phi), std::sin(phi), v);
    }
    return n;
}

}  // namespace kestrane
