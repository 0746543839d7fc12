// The no-slip wall. One stream-function field per wall vertex j: psi_j = Laplacian_0^-1
// omega_j, with omega_j the discrete harmonic function equal to 1 at j and 0 at the other
// wall vertices. A solve adds sum_j a_j psi_j to its free-slip answer, with the amplitudes
// a_j (the wall vorticity) chosen so that the Green identity of the stream function holds at
// every wall vertex i:
//     integral of grad phi_i . grad psi~ + M_i omega_i = 0,
// psi~ the weighted least-squares quadratic through psi over the two rings of i. On the
// linear interpolant instead (the stiffness row, (K psi)_i) the identity leaves an error of
// the order of its own terms in each wall vorticity and stalls the stream function near a
// relative error of 1e-3; a one-sided slope condition is first order and moves the clamped
// wall in by about one element.
#include <Eigen/Dense>
#include <Eigen/SVD>
#include <algorithm>
#include <cmath>

#include "confined/mesh_stokes.hpp"
#include "core/parallel.hpp"

namespace kestrane {

double MeshStokes::WallRow::apply(const std::vector<double>& f) const {
    double s = 0.0;
    for (std::size_t k = 0; k < vertex.size(); ++k) s += weight[k] * f[vertex[k]];
    return s;
}

MeshStokes::WallRow MeshStokes::wall_row(std::size_t v, const std::vector<std::uint8_t>& on_wall) const {
    const TriangleMesh& mesh = domain_->complex();
    const auto& p = mesh.vertices;

    // The two rings of v: its neighbours and theirs.
    std::vector<std::size_t> ring;
    for (const std::size_t a : domain_->neighbours(v)) {
        ring.push_back(a);
        for (const std::size_t b : domain_->neighbours(a))
            if (b != v) ring.push_back(b);
    }
    std::sort(ring.begin(), ring.end());
    ring.erase(std::unique(ring.begin(), ring.end()), ring.end());

    // psi~(x) = g.d + d^T H d / 2 with d = x - p_v (psi_v = 0), fitted with weights 1/|d|^2 in
    // units of the ring's reach, so the normal equations are well scaled at any element size.
    double reach = 0.0;
    for (const std::size_t k : ring) reach = std::max(reach, std::hypot(p[k][0] - p[v][0], p[k][1] - p[v][1]));
    const auto m = static_cast<Eigen::Index>(ring.size());
    Eigen::Matrix<double, Eigen::Dynamic, 5> basis(m, 5);
    Eigen::VectorXd w(m);
    for (Eigen::Index k = 0; k < m; ++k) {
        const double dx = (p[ring[k]][0] - p[v][0]) / reach, dy = (p[ring[k]][1] - p[v][1]) / reach;
        basis.row(k) << dx, dy, dx * dx / 2.0, dx * dy, dy * dy / 2.0;
        w[k] = 1.0 / std::max(dx * dx + dy * dy, 1e-300);
    }
    const Eigen::Matrix<double, 5, 5> normal = basis.transpose() * w.asDiagonal() * basis;
    const Eigen::FullPivLU<Eigen::Matrix<double, 5, 5>> lu(normal);

    WallRow row;
    if (reach > 0.0 && m >= 5 && lu.rank() == 5) {
        // The fit's coefficients as weights on the ring values; then the row.
        const Eigen::Matrix<double, 5, Eigen::Dynamic> fit = lu.solve(basis.transpose() * w.asDiagonal());
        Eigen::RowVectorXd weights = Eigen::RowVectorXd::Zero(m);
        for (const std::size_t t : mesh.vertex_triangles[v]) {
            const auto& tri = mesh.triangles[t];
            const int local = tri[0] == v ? 0 : tri[1] == v ? 1 : 2;
            const auto& a = p[tri[(local + 1) % 3]];
            const auto& b = p[tri[(local + 2) % 3]];
            const double twice = (a[0] - p[v][0]) * (b[1] - p[v][1]) - (a[1] - p[v][1]) * (b[0] - p[v][0]);
            if (!(std::abs(twice) >= 1e-30)) continue;
            // grad phi_v on t, and the centroid's offset in units of the reach.
            const double gx = (a[1] - b[1]) / twice, gy = (b[0] - a[0]) / twice;
            const double cx = (a[0] + b[0] - 2.0 * p[v][0]) / 3.0 / reach, cy = (a[1] + b[1] - 2.0 * p[v][1]) / 3.0 / reach;
            const double area = std::abs(twice) / 2.0;
            // grad psi~ at the centroid: (g + H c) / reach.
            weights += area / reach *
                       (gx * (fit.row(0) + cx * fit.row(2) + cy * fit.row(3)) +
                        gy * (fit.row(1) + cx * fit.row(3) + cy * fit.row(4)));
        }
        for (Eigen::Index k = 0; k < m; ++k)
            if (!on_wall[ring[k]]) {
                row.vertex.push_back(ring[k]);
                row.weight.push_back(weights[k]);
            }
        return row;
    }
    // Too few or too poorly placed neighbours for a quadratic: the linear interpolant's row.
    const SparseMatrix& k = domain_->stiffness;
    for (SparseMatrix::InnerIterator it(k, static_cast<Eigen::Index>(v)); it; ++it)
        if (!on_wall[static_cast<std::size_t>(it.col())]) {
            row.vertex.push_back(static_cast<std::size_t>(it.col()));
            row.weight.push_back(it.value());
        }
    return row;
}

void MeshStokes::build_wall_influence() {
    const std::size_t n = n_vertices();
    const std::size_t nw = wall_.size();
    constexpr std::size_t W = MeshPoisson::kLanes;
    const std::vector<double>& mass = domain_->mass();

    wall_rows_.reserve(nw);
    for (const std::size_t v : wall_) wall_rows_.push_back(wall_row(v, poisson_.dirichlet_flags()));

    Eigen::MatrixXd influence = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(nw), static_cast<Eigen::Index>(nw));
    wall_fields_.assign(nw, {});
    // Blocks of kLanes wall vertices, each solved in lock step; a block writes only its own
    // fields and columns, so the blocks may run in any order and on any thread.
    const std::size_t n_blocks = (nw + W - 1) / W;
    auto solve_blocks = [&](std::size_t begin, std::size_t end) {
        const std::vector<double> zero(n * W, 0.0);
        std::vector<double> unit(n * W, 0.0);
        for (std::size_t block = begin; block < end; ++block) {
            const std::size_t j0 = block * W;
            const std::size_t lanes = std::min(W, nw - j0);
            for (std::size_t l = 0; l < lanes; ++l) unit[wall_[j0 + l] * W + l] = 1.0;
            const std::vector<double> omega = poisson_.solve_with_boundary_lanes(zero, unit, 1e-12);
            for (std::size_t l = 0; l < lanes; ++l) unit[wall_[j0 + l] * W + l] = 0.0;
            const std::vector<double> psi = poisson_.solve_lanes(omega, 1e-10);
            for (std::size_t l = 0; l < lanes; ++l) {
                const std::size_t j = j0 + l;
                std::vector<double>& field = wall_fields_[j];
                field.resize(n);
                for (std::size_t v = 0; v < n; ++v) field[v] = psi[v * W + l];
                for (std::size_t i = 0; i < nw; ++i)
                    influence(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) =
                        wall_rows_[i].apply(field) + (i == j ? mass[wall_[i]] : 0.0);
            }
        }
    };
    // A block costs two lock-step solves of some thirty iterations, a few microseconds per
    // vertex each.
    parallel_for(n_blocks, 5000.0 * static_cast<double>(n), solve_blocks);

    influence_lu_.emplace(influence);
    // Partial pivoting meets an exact zero pivot only on a singular matrix.
    bool singular = false;
    const auto u_diagonal = influence_lu_->matrixLU().diagonal();
    for (Eigen::Index i = 0; i < u_diagonal.size(); ++i)
        if (u_diagonal[i] == 0.0 || !std::isfinite(u_diagonal[i])) singular = true;
    if (singular) {
        influence_lu_.reset();
        influence_svd_.emplace(influence, Eigen::ComputeThinU | Eigen::ComputeThinV);
    }
}

std::vector<double> MeshStokes::correct_wall(std::vector<double>& psi) const {
    const std::size_t nw = wall_.size();
    if (nw == 0) return {};
    Eigen::VectorXd r(static_cast<Eigen::Index>(nw));
    for (std::size_t i = 0; i < nw; ++i) r[static_cast<Eigen::Index>(i)] = -wall_rows_[i].apply(psi);
    Eigen::VectorXd a;
    if (influence_lu_) {
        a = influence_lu_->solve(r);
    } else {
        const auto& s = influence_svd_->singularValues();
        Eigen::VectorXd coeffs = influence_svd_->matrixU().transpose() * r;
        for (Eigen::Index k = 0; k < s.size(); ++k) coeffs[k] = s[k] >= 1e-12 ? coeffs[k] / s[k] : 0.0;
        a = influence_svd_->matrixV() * coeffs;
    }
    if (!a.allFinite()) return {};
    const std::size_t n = psi.size();
    for (std::size_t j = 0; j < nw; ++j) {
        const double aj = a[static_cast<Eigen::Index>(j)];
        if (aj == 0.0) continue;
        const std::vector<double>& field = wall_fields_[j];
        for (std::size_t v = 0; v < n; ++v) psi[v] += aj * field[v];
    }
    return {a.data(), a.data() + a.size()};
}

std::vector<double> MeshStokes::wall_identity_residual(const StokesSolution& solution) const {
    std::vector<double> out;
    if (solution.wall_vorticity.size() != wall_.size()) return out;
    for (std::size_t i = 0; i < wall_.size(); ++i)
        out.push_back(wall_rows_[i].apply(solution.psi) + domain_->mass()[wall_[i]] * solution.wall_vorticity[i]);
    return out;
}

}  // namespace kestrane
