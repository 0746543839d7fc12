/*
 * Computes a confined Stokes flow on a planar triangle mesh through a vorticity omega and a stream
 * function psi. The constructor precomputes per-vertex normals and tangent frames, edge-slope
 * gradient frames and ring least-squares fits, plus per-triangle basis gradients; under no-slip it
 * also builds the wall influence. A solve turns a stress into a source: the curl of the stress
 * divergence, over -eta. Two Poisson solves on poisson_, whose Dirichlet set is the wall, then
 * give omega from the source and psi from omega. Under no-slip the wall correction follows, and
 * velocity is the normal crossed with the gradient of psi, zeroed on the wall.
 */
#include "confined/mesh_stokes.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "core/error.hpp"

namespace kestrane {

namespace {

using V3 = SurfaceVector;

V3 sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double length(const V3& a) { return std::sqrt(dot(a, a)); }
V3 cross(const V3& a, const V3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
V3 scaled(const V3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }

// Inverse of a symmetric 3x3 matrix (row-major); false when the determinant is below 1e-30.
bool invert3(const std::array<double, 9>& m, std::array<double, 9>& inv) {
    // The test is written !(det >= 1e-30), so a NaN determinant fails as well as a small or
    // negative one.
    const double c00 = m[4] * m[8] - m[5] * m[7];
    const double c01 = m[5] * m[6] - m[3] * m[8];
    const double c02 = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    if (!(det >= 1e-30)) return false;
    inv = {c00 / det,
           (m[2] * m[7] - m[1] * m[8]) / det,
           (m[1] * m[5] - m[2] * m[4]) / det,
           c01 / det,
           (m[0] * m[8] - m[2] * m[6]) / det,
           (m[2] * m[3] - m[0] * m[5]) / det,
           c02 / det,
           (m[1] * m[6] - m[0] * m[7]) / det,
           (m[0] * m[4] - m[1] * m[3]) / det};
    return true;
}

}  // namespace

SurfaceVector MeshStokes::position(std::size_t v) const {
    // Mesh positions are planar with z = 0, so every triangle cross product below points along the
    // z axis.
    const auto& p = domain_->complex().vertices[v];
    return {p[0], p[1], 0.0};
}

MeshStokes::MeshStokes(SharedDomain domain, std::vector<std::size_t> wall, WallCondition condition)
    : domain_(std::move(domain)), poisson_(domain_, wall), wall_(std::move(wall)), condition_(condition) {
    const TriangleMesh& mesh = domain_->complex();
    const std::size_t n = mesh.n_vertices();

    vertex_area_.assign(n, 0.0);
    normals_.assign(n, V3{0.0, 0.0, 0.0});
    for (const auto& t : mesh.triangles) {
        // |c| is twice the triangle area, so |c| / 6 gives each corner a third of it; the
        // unnormalised c weights the normal sum by area.
        const V3 c = cross(sub(position(t[1]), position(t[0])), sub(position(t[2]), position(t[0])));
        const double sixth = length(c) / 6.0;
        for (auto v : t) {
            vertex_area_[v] += sixth;
            for (int k = 0; k < 3; ++k) normals_[v][k] += c[k];
        }
    }
    e1_.resize(n);
    for (std::size_t v = 0; v < n; ++v) {
        auto& nv = normals_[v];
        const double len = length(nv);
        if (len > 1e-14) nv = scaled(nv, 1.0 / len);
        // A reference axis away from the normal (y when |n_x| >= 0.9, else x) is projected onto
        // the tangent plane. A zero normal, as at a vertex in no triangle, leaves ref unchanged,
        // so e1 = (1, 0, 0).
        const V3 ref = std::abs(nv[0]) >= 0.9 ? V3{0.0, 1.0, 0.0} : V3{1.0, 0.0, 0.0};
        V3 e1 = sub(ref, scaled(nv, dot(ref, nv)));
        const double e1_len = length(e1);
        e1_[v] = e1_len > 1e-14 ? scaled(e1, 1.0 / e1_len) : V3{1.0, 0.0, 0.0};
    }

    gradient_frames_.assign(n, std::array<double, 9>{});
    for (std::size_t v = 0; v < n; ++v) {
        // m = n n^T + sum of t t^T over the vertex's edges. For a tangent gradient g with slopes t
        // . g, m g equals the sum of slope times t, so the inverse turns gradient_at's slope sum
        // into a least-squares gradient. n n^T makes m invertible when the edges span only the
        // plane; a still-singular m leaves a zero frame, giving a zero gradient.
        std::array<double, 9> m{};
        const V3& nv = normals_[v];
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) m[a * 3 + b] = nv[a] * nv[b];
        for (auto e : mesh.vertex_edges[v]) {
            const V3 d = sub(position(mesh.edges[e][1]), position(mesh.edges[e][0]));
            const double len = length(d);
            if (!(len > 1e-30)) continue;
            const V3 t = scaled(d, 1.0 / len);
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) m[a * 3 + b] += t[a] * t[b];
        }
        std::array<double, 9> inv{};
        if (invert3(m, inv)) gradient_frames_[v] = inv;
    }

    // On the wall list, where the flow is held at rest, a fit would reach to one side only:
    // the edge slopes serve there.
    ring_fits_.resize(n);
    // The empty fit left at Dirichlet vertices sends gradient_at to the edge-slope path.
    for (std::size_t v = 0; v < n; ++v)
        if (!poisson_.dirichlet_flags()[v]) ring_fits_[v] = ring_fit(v);

    // Per triangle: unit normal, a third of the area, basis-function gradients.
    basis_.resize(mesh.n_triangles());
    for (std::size_t t = 0; t < mesh.n_triangles(); ++t) {
        const auto& tri = mesh.triangles[t];
        const V3 p0 = position(tri[0]), p1 = position(tri[1]), p2 = position(tri[2]);
        const V3 c = cross(sub(p1, p0), sub(p2, p0));
        const double len = length(c);
        // A triangle with |c| below 1e-30 stays unusable and source skips it.
        if (!(len >= 1e-30)) continue;
        auto& b = basis_[t];
        b.usable = true;
        b.normal = scaled(c, 1.0 / len);
        b.third = len / 2.0 / 3.0;
        // The edge opposite each corner, counter-clockwise about the normal.
        const std::array<V3, 3> opposite = {sub(p2, p1), sub(p0, p2), sub(p1, p0)};
        // n x (opposite edge) / |c| is the gradient of corner k's linear basis function:
        // perpendicular to that edge, of length 1 / height.
        for (int k = 0; k < 3; ++k) b.g[k] = scaled(cross(b.normal, opposite[k]), 1.0 / len);
    }

    if (condition_ == WallCondition::NoSlip) build_wall_influence();
}

MeshStokes::RingFit MeshStokes::ring_fit(std::size_t v) const {
    RingFit out;
    const auto ring = domain_->neighbours(v);
    const auto m = static_cast<Eigen::Index>(ring.size());
    // Five unknowns (two slopes, three second derivatives) need at least five neighbours.
    if (m < 5) return out;
    const V3& e1 = e1_[v];
    const V3 e2 = cross(normals_[v], e1);
    // psi~(x) = g.d + d^T H d / 2 in the vertex's frame, fitted with weights 1/|d|^2 in units
    // of the ring's reach, so that the normal equations are well scaled at any element size.
    double reach = 0.0;
    for (const std::size_t j : ring) reach = std::max(reach, length(sub(position(j), position(v))));
    if (!(reach > 0.0)) return out;
    Eigen::Matrix<double, Eigen::Dynamic, 5> basis(m, 5);
    Eigen::VectorXd w(m);
    for (Eigen::Index k = 0; k < m; ++k) {
        const V3 d = sub(position(ring[static_cast<std::size_t>(k)]), position(v));
        // Offsets are in units of reach. For example, reach 0.1 and a neighbour 0.05 along e1 give
        // dx = 0.5 and weight 1 / 0.25 = 4.
        const double dx = dot(d, e1) / reach, dy = dot(d, e2) / reach;
        basis.row(k) << dx, dy, dx * dx / 2.0, dx * dy, dy * dy / 2.0;
        w[k] = 1.0 / std::max(dx * dx + dy * dy, 1e-300);
    }
    const Eigen::Matrix<double, 5, 5> normal = basis.transpose() * w.asDiagonal() * basis;
    const Eigen::FullPivLU<Eigen::Matrix<double, 5, 5>> lu(normal);
    // A ring that barely fixes a quadratic (its points near one conic) would amplify the
    // field's own error: the edge slopes serve better there.
    if (lu.rank() < 5 || lu.rcond() < 1e-8) return out;
    // Column k of fit holds the coefficients per unit change of f at neighbour k; rows 0 and 1 are
    // the e1 and e2 slopes, divided by reach to return to mesh units.
    const Eigen::Matrix<double, 5, Eigen::Dynamic> fit = lu.solve(basis.transpose() * w.asDiagonal());
    out.vertex.assign(ring.begin(), ring.end());
    for (Eigen::Index k = 0; k < m; ++k) {
        out.along_e1.push_back(fit(0, k) / reach);
        out.along_e2.push_back(fit(1, k) / reach);
    }
    return out;
}

SurfaceVector MeshStokes::gradient_at(const std::vector<double>& f, std::size_t v) const {
    const RingFit& fit = ring_fits_[v];
    // The fit works on differences f[j] - f[v], so no constant is fitted and adding a constant to
    // f leaves the gradient unchanged.
    if (!fit.vertex.empty()) {
        double g1 = 0.0, g2 = 0.0;
        for (std::size_t k = 0; k < fit.vertex.size(); ++k) {
            const double df = f[fit.vertex[k]] - f[v];
            g1 += fit.along_e1[k] * df;
            g2 += fit.along_e2[k] * df;
        }
        const V3& e1 = e1_[v];
        const V3 e2 = cross(normals_[v], e1);
        return {g1 * e1[0] + g2 * e2[0], g1 * e1[1] + g2 * e2[1], g1 * e1[2] + g2 * e2[2]};
    }
    const TriangleMesh& mesh = domain_->complex();
    V3 s{0.0, 0.0, 0.0};
    for (auto e : mesh.vertex_edges[v]) {
        const auto a = mesh.edges[e][0], b = mesh.edges[e][1];
        const V3 d = sub(position(b), position(a));
        const double len = length(d);
        if (!(len > 1e-30)) continue;
        // Each edge adds its slope times its unit direction; gradient_frames_ maps the sum to the
        // gradient.
        const double slope = (f[b] - f[a]) / len;
        for (int k = 0; k < 3; ++k) s[k] += slope * d[k] / len;
    }
    const auto& m = gradient_frames_[v];
    return {m[0] * s[0] + m[1] * s[1] + m[2] * s[2], m[3] * s[0] + m[4] * s[1] + m[5] * s[2],
            m[6] * s[0] + m[7] * s[1] + m[8] * s[2]};
}

std::vector<SurfaceVector> MeshStokes::vertex_gradients(const std::vector<double>& f) const {
    if (f.size() != n_vertices())
        internal_failure("field of " + std::to_string(f.size()) + " values on " + std::to_string(n_vertices()) +
                         " vertices");
    std::vector<V3> g(n_vertices());
    for (std::size_t v = 0; v < n_vertices(); ++v) g[v] = gradient_at(f, v);
    return g;
}

std::vector<double> MeshStokes::source(const ConfinedStress& stress, double eta) const {
    const TriangleMesh& mesh = domain_->complex();
    const std::size_t n = n_vertices();
    if (stress.sigma_xx.size() != n || stress.sigma_xy.size() != n || stress.sigma_anti.size() != n)
        internal_failure("stress of " + std::to_string(stress.sigma_xx.size()) + " values on " + std::to_string(n) +
                         " vertices");
    // The stress of each vertex as a tangent tensor, row-major.
    std::vector<std::array<double, 9>> sigma(n);
    // The stress is placed in the (e1, e2) frame: sxx on the traceless diagonal part, sxy on the
    // symmetric off-diagonal part, sa on the antisymmetric part.
    for (std::size_t v = 0; v < n; ++v) {
        const V3& e1 = e1_[v];
        const V3 e2 = cross(normals_[v], e1);
        const double sxx = stress.sigma_xx[v], sxy = stress.sigma_xy[v], sa = stress.sigma_anti[v];
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                sigma[v][a * 3 + b] = sxx * (e1[a] * e1[b] - e2[a] * e2[b]) + sxy * (e1[a] * e2[b] + e2[a] * e1[b]) +
                                      sa * (e1[a] * e2[b] - e2[a] * e1[b]);
    }

    std::vector<V3> force(n, V3{0.0, 0.0, 0.0});
    std::vector<double> weight(n, 0.0);
    // For the linearly interpolated stress, the divergence is constant on each usable triangle:
    // row a of each corner's sigma is dotted with that corner's g. Each corner gets it weighted by
    // a third of the area, and dividing by the weight gives an area-weighted mean.
    for (std::size_t t = 0; t < basis_.size(); ++t) {
        const auto& b = basis_[t];
        if (!b.usable) continue;
        V3 f{0.0, 0.0, 0.0};
        for (int k = 0; k < 3; ++k) {
            const auto& s = sigma[mesh.triangles[t][k]];
            for (int a = 0; a < 3; ++a) f[a] += s[a * 3] * b.g[k][0] + s[a * 3 + 1] * b.g[k][1] + s[a * 3 + 2] * b.g[k][2];
        }
        for (auto v : mesh.triangles[t]) {
            for (int a = 0; a < 3; ++a) force[v][a] += b.third * f[a];
            weight[v] += b.third;
        }
    }
    for (std::size_t v = 0; v < n; ++v)
        if (weight[v] > 1e-30) force[v] = scaled(force[v], 1.0 / weight[v]);

    std::vector<double> curl(n, 0.0);
    std::vector<double> curl_weight(n, 0.0);
    // Same scheme for the normal component of the curl of the interpolated force, n . sum_k g_k x
    // force_k per triangle.
    for (std::size_t t = 0; t < basis_.size(); ++t) {
        const auto& b = basis_[t];
        if (!b.usable) continue;
        V3 sum{0.0, 0.0, 0.0};
        for (int k = 0; k < 3; ++k) {
            const V3 c = cross(b.g[k], force[mesh.triangles[t][k]]);
            for (int a = 0; a < 3; ++a) sum[a] += c[a];
        }
        const double c_t = dot(b.normal, sum);
        for (auto v : mesh.triangles[t]) {
            curl[v] += b.third * c_t;
            curl_weight[v] += b.third;
        }
    }
    std::vector<double> s(n);
    for (std::size_t v = 0; v < n; ++v) {
        // When curl_weight is 0, no usable triangle touched v, so curl[v] is 0 and s[v] comes out
        // 0 on both branches.
        const double w = curl_weight[v] > 1e-30 ? curl_weight[v] : vertex_area_[v];
        s[v] = w > 1e-30 ? curl[v] / (w * -eta) : curl[v];
    }
    return s;
}

StokesSolution MeshStokes::zero_flow() const {
    const std::size_t n = n_vertices();
    // All fields zero and 0 iterations.
    return {std::vector<V3>(n, V3{0.0, 0.0, 0.0}), std::vector<double>(n, 0.0), std::vector<double>(n, 0.0), {}, 0};
}

StokesSolution MeshStokes::solve_active(const ConfinedQ& q, double zeta, double eta, StokesWarmStart warm,
                                        double tol, InterruptPoll* poll) const {
    const std::size_t n = n_vertices();
    if (q.qxx.size() != n || q.qxy.size() != n)
        internal_failure("Q field of " + std::to_string(q.qxx.size()) + " values on " + std::to_string(n) +
                         " vertices");
    // Either coefficient below 1e-30 in size gives no flow without any solve; otherwise the stress
    // is -zeta Q with no antisymmetric part.
    if (std::abs(zeta) < 1e-30 || std::abs(eta) < 1e-30) return zero_flow();
    ConfinedStress stress;
    stress.sigma_xx.resize(n);
    stress.sigma_xy.resize(n);
    stress.sigma_anti.assign(n, 0.0);
    for (std::size_t v = 0; v < n; ++v) {
        stress.sigma_xx[v] = -zeta * q.qxx[v];
        stress.sigma_xy[v] = -zeta * q.qxy[v];
    }
    return solve_stress(stress, eta, warm, tol, poll);
}

StokesSolution MeshStokes::solve_full(const ConfinedStress& stress, double eta, StokesWarmStart warm, double tol,
                                      InterruptPoll* poll) const {
    // Only eta is checked here; a zero stress still runs both Poisson solves.
    if (std::abs(eta) < 1e-30) return zero_flow();
    return solve_stress(stress, eta, warm, tol, poll);
}

StokesSolution MeshStokes::solve_stress(const ConfinedStress& stress, double eta, StokesWarmStart warm, double tol,
                                        InterruptPoll* poll) const {
    StokesSolution out = solve_source(source(stress, eta), warm, tol, poll);
    const std::size_t n = n_vertices();
    out.velocity.resize(n);
    // n x grad psi is tangent to the mesh; wall vertices are then set to rest whatever the
    // gradient gave.
    for (std::size_t v = 0; v < n; ++v) out.velocity[v] = cross(normals_[v], gradient_at(out.psi, v));
    for (auto v : wall_) out.velocity[v] = V3{0.0, 0.0, 0.0};
    return out;
}

StokesSolution MeshStokes::solve_source(const std::vector<double>& s, StokesWarmStart warm, double tol,
                                        InterruptPoll* poll) const {
    const std::size_t n = n_vertices();
    auto [omega, vorticity_iterations] =
        poisson_.solve(s, warm.omega != nullptr && warm.omega->size() == n ? warm.omega : nullptr, tol, poll);
    // psi is solved against omega, so the two solves must run in this order.
    auto [psi, stream_iterations] = poisson_.solve(omega, warm.psi, tol, poll);
    StokesSolution out;
    // Under no-slip, correct_wall receives psi before it is moved into out, and its result is kept
    // as wall_vorticity.
    if (condition_ == WallCondition::NoSlip) out.wall_vorticity = correct_wall(psi);
    out.psi = std::move(psi);
    out.omega = std::move(omega);
    out.iterations = vorticity_iterations + stream_iterations;
    return out;
}

}  // namespace kestrane
