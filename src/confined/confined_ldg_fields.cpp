/*
 * Derives per-vertex quantities from a Q field stored as qxx and qxy on mesh vertices. These are
 * gradients from area-weighted per-triangle linear gradients, a velocity gradient from a local
 * quadratic fit of a stream function, the molecular field from the Laplacian and a bulk
 * polynomial, the stress built from those two, and a mass-weighted free energy. stress calls
 * molecular_field and vertex_gradients, and free_energy calls vertex_gradients, which checks the
 * field size before any vertex is read. Gradient blocks hold d qxx/dx, d qxx/dy, d qxy/dx, d
 * qxy/dy.
 */
#include <cmath>
#include <string>

#include "confined/confined_ldg.hpp"
#include "core/error.hpp"
#include "dec/dense_solve.hpp"
#include "dec/laplace.hpp"

namespace kestrane {

std::vector<Block2> ConfinedLdg::vertex_gradients(const ConfinedQ& field) const {
    check_field(field);
    const std::size_t n = n_vertices();
    std::vector<Block2> grad(n, Block2{0.0, 0.0, 0.0, 0.0});
    std::vector<double> weight(n, 0.0);
    const TriangleMesh& mesh = domain_->complex();
    for (const auto& t : mesh.triangles) {
        const auto& p0 = mesh.vertices[t[0]];
        const auto& p1 = mesh.vertices[t[1]];
        const auto& p2 = mesh.vertices[t[2]];
        // m is twice the signed triangle area. Dividing by the signed value gives correct hat
        // gradients for either orientation, and only the area needs the absolute value.
        const double m = (p1[0] - p0[0]) * (p2[1] - p0[1]) - (p1[1] - p0[1]) * (p2[0] - p0[0]);
        // This skips near-degenerate triangles and, because the test is negated, NaN areas too.
        if (!(std::abs(m) >= 1e-30)) continue;
        // Row k is the gradient of the linear function that is 1 at vertex k and 0 at the other
        // two corners.
        const double g[3][2] = {{(p1[1] - p2[1]) / m, (p2[0] - p1[0]) / m},
                                {(p2[1] - p0[1]) / m, (p0[0] - p2[0]) / m},
                                {(p0[1] - p1[1]) / m, (p1[0] - p0[0]) / m}};
        Block2 tg{0.0, 0.0, 0.0, 0.0};
        // tg is the constant gradient of the linear interpolants of qxx and qxy over the triangle.
        for (int k = 0; k < 3; ++k) {
            const double vxx = field.qxx[t[k]], vxy = field.qxy[t[k]];
            tg[0] += vxx * g[k][0];
            tg[1] += vxx * g[k][1];
            tg[2] += vxy * g[k][0];
            tg[3] += vxy * g[k][1];
        }
        // Each corner gets the triangle gradient weighted by area; the loop below divides by the
        // total area around the vertex.
        const double area = std::abs(m) / 2.0;
        for (auto v : t) {
            for (int j = 0; j < 4; ++j) grad[v][j] += area * tg[j];
            weight[v] += area;
        }
    }
    for (std::size_t v = 0; v < n; ++v) {
        if (weight[v] > 1e-30) {
            for (int j = 0; j < 4; ++j) grad[v][j] /= weight[v];
        } else {
            // A vertex in no usable triangle gets a zero gradient instead of a division by zero.
            grad[v] = Block2{0.0, 0.0, 0.0, 0.0};
        }
    }
    return grad;
}

std::vector<Block2> ConfinedLdg::velocity_gradient_from_stream(const std::vector<double>& psi) const {
    const std::size_t n = n_vertices();
    if (psi.size() != n)
        internal_failure("stream function of " + std::to_string(psi.size()) + " values on a mesh of " +
                         std::to_string(n) + " vertices");
    std::vector<Block2> out(n, Block2{0.0, 0.0, 0.0, 0.0});
    const auto& vertices = domain_->complex().vertices;
    for (std::size_t c = 0; c < n; ++c) {
        // Weighted normal equations for (psi_x, psi_y, psi_xx, psi_xy, psi_yy).
        double m[25] = {};
        double rhs[5] = {};
        const auto& pc = vertices[c];
        // Each neighbour gives one row of the fit psi[j] - psi[c] ≈ psi_x dx + psi_y dy + psi_xx
        // dx²/2 + psi_xy dx dy + psi_yy dy²/2. The weight is 1/d², so near neighbours count more.
        // The halves make the coefficients equal to the second derivatives themselves.
        for (const std::size_t j : domain_->neighbours(c)) {
            const double dx = vertices[j][0] - pc[0];
            const double dy = vertices[j][1] - pc[1];
            const double d2 = dx * dx + dy * dy;
            // A neighbour at the same position carries no offset and would give an infinite
            // weight.
            if (d2 < 1e-30) continue;
            const double w = 1.0 / d2;
            const double basis[5] = {dx, dy, dx * dx / 2.0, dx * dy, dy * dy / 2.0};
            const double datum = psi[j] - psi[c];
            for (int r = 0; r < 5; ++r) {
                for (int s = 0; s < 5; ++s) m[r * 5 + s] += w * basis[r] * basis[s];
                rhs[r] += w * basis[r] * datum;
            }
        }
        // The solution comes back in rhs. When the pivoted solve fails, the vertex keeps its zero
        // block. With fewer than five neighbour offsets, the normal matrix has rank below five.
        if (!solve_pivoted(m, rhs, 5, 1e-14)) continue;
        const double psi_xx = rhs[2], psi_xy = rhs[3], psi_yy = rhs[4];
        // Only second derivatives enter. Entries 0 and 3 are negatives of each other, so every
        // block has zero trace.
        out[c] = Block2{-psi_xy, psi_xx, -psi_yy, psi_xy};
    }
    return out;
}

std::pair<std::vector<double>, std::vector<double>> ConfinedLdg::molecular_field(
    const ConfinedQ& field) const {
    check_field(field);
    const std::size_t n = n_vertices();
    std::vector<double> lxx, lxy;
    const SparseMatrix& laplacian = domain_->operators.laplacian;
    apply_laplacian_into(laplacian, field.qxx.data(), n, lxx);
    apply_laplacian_into(laplacian, field.qxy.data(), n, lxy);
    const double k = constants_.k_frank, a = constants_.a_landau, c = constants_.c_landau;
    std::vector<double> hxx(n), hxy(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double qxx = field.qxx[i], qxy = field.qxy[i];
        // For example, qxx 0.3 and qxy 0.4 give bulk = a + 0.5 c.
        const double bulk = a + 2.0 * c * (qxx * qxx + qxy * qxy);
        hxx[i] = -k * lxx[i] - bulk * qxx;
        hxy[i] = -k * lxy[i] - bulk * qxy;
    }
    return {std::move(hxx), std::move(hxy)};
}

ConfinedStress ConfinedLdg::stress(const ConfinedQ& field,
                                   const std::vector<std::size_t>& elastic_mask) const {
    check_field(field);
    const std::size_t n = n_vertices();
    std::vector<std::uint8_t> masked(n, 0);
    // An out-of-range entry aborts; a repeated one just sets the same flag again.
    for (auto v : elastic_mask) {
        if (v >= n) internal_failure("elastic mask vertex " + std::to_string(v) + " out of bounds");
        masked[v] = 1;
    }
    const auto [hxx, hxy] = molecular_field(field);
    const auto grads = vertex_gradients(field);
    const double k = constants_.k_frank, lambda = constants_.lambda, zeta = constants_.zeta;
    ConfinedStress s;
    s.sigma_xx.resize(n);
    s.sigma_xy.resize(n);
    s.sigma_anti.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double qxx = field.qxx[i], qxy = field.qxy[i];
        // Masked vertices keep only the -zeta Q term; the molecular-field and gradient terms are
        // dropped there.
        if (masked[i]) {
            s.sigma_xx[i] = -zeta * qxx;
            s.sigma_xy[i] = -zeta * qxy;
            s.sigma_anti[i] = 0.0;
            continue;
        }
        const double xx = grads[i][0], xy = grads[i][1], yx = grads[i][2], yy = grads[i][3];
        const double qh = qxx * hxx[i] + qxy * hxy[i];
        s.sigma_xx[i] = 2.0 * qh * qxx - lambda * hxx[i] - zeta * qxx -
                        k * (xx * xx + yx * yx - xy * xy - yy * yy);
        s.sigma_xy[i] = 2.0 * qh * qxy - lambda * hxy[i] - zeta * qxy - 2.0 * k * (xx * xy + yx * yy);
        // This is zero wherever H is a scalar multiple of Q.
        s.sigma_anti[i] = 2.0 * (qxx * hxy[i] - hxx[i] * qxy);
    }
    return s;
}

double ConfinedLdg::free_energy(const ConfinedQ& field) const {
    // vertex_gradients performs the size check on field before anything below reads it.
    const auto grads = vertex_gradients(field);
    const double k = constants_.k_frank, a = constants_.a_landau, c = constants_.c_landau;
    double total = 0.0;
    for (std::size_t i = 0; i < n_vertices(); ++i) {
        const auto& g = grads[i];
        // For the traceless symmetric Q with entries qxx, qxy, -qxx, the trace of Q² is 2(qxx² +
        // qxy²).
        const double tr_q2 = 2.0 * (field.qxx[i] * field.qxx[i] + field.qxy[i] * field.qxy[i]);
        const double f = k * (g[0] * g[0] + g[1] * g[1] + g[2] * g[2] + g[3] * g[3]) +
                         (a / 2.0) * tr_q2 + (c / 4.0) * tr_q2 * tr_q2;
        // mass[i] serves as the vertex's quadrature weight.
        total += domain_->mass()[i] * f;
    }
    return total;
}

}  // namespace kestrane
