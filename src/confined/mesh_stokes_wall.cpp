// The no-slip wall: one stream-function field per wall vertex, combined so that the stream
// function has no slope into the domain at any wall vertex.
#include <Eigen/SVD>
#include <cmath>

#include "confined/mesh_stokes.hpp"

namespace kestrane {

void MeshStokes::build_wall_influence() {
    const std::size_t n = n_vertices();
    const std::size_t nw = wall_.size();

    // Into the domain: the mean offset of the incident triangles' centroids.
    std::vector<std::vector<std::size_t>> vertex_triangles(n);
    for (std::size_t t = 0; t < triangles_.size(); ++t)
        for (auto v : triangles_[t]) vertex_triangles[v].push_back(t);
    wall_dirs_.assign(nw, SurfaceVector{0.0, 0.0, 0.0});
    for (std::size_t i = 0; i < nw; ++i) {
        const auto v = wall_[i];
        SurfaceVector d{0.0, 0.0, 0.0};
        for (auto t : vertex_triangles[v])
            for (int a = 0; a < 3; ++a) {
                const auto& tri = triangles_[t];
                const double centroid =
                    (positions_[tri[0]][a] + positions_[tri[1]][a] + positions_[tri[2]][a]) / 3.0;
                d[a] += centroid - positions_[v][a];
            }
        if (!vertex_triangles[v].empty())
            for (auto& c : d) c /= static_cast<double>(vertex_triangles[v].size());
        const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (len > 1e-30)
            for (auto& c : d) c /= len;
        else
            d = SurfaceVector{0.0, 0.0, 0.0};
        wall_dirs_[i] = d;
    }

    influence_ = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(nw), static_cast<Eigen::Index>(nw));
    wall_fields_.resize(nw);
    const std::vector<double> zero(n, 0.0);
    std::vector<double> unit(n, 0.0);
    for (std::size_t j = 0; j < nw; ++j) {
        unit[wall_[j]] = 1.0;
        const auto omega = poisson_.solve_with_boundary(zero, unit, 1e-12);
        unit[wall_[j]] = 0.0;
        wall_fields_[j] = poisson_.solve(omega, nullptr, 1e-10).first;
        for (std::size_t i = 0; i < nw; ++i) {
            const auto g = gradient_at(wall_fields_[j], wall_[i]);
            const auto& d = wall_dirs_[i];
            influence_(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) =
                g[0] * d[0] + g[1] * d[1] + g[2] * d[2];
        }
    }
    influence_lu_.emplace(influence_);
    // Partial pivoting meets an exact zero pivot only on a singular matrix.
    const auto u_diagonal = influence_lu_->matrixLU().diagonal();
    for (Eigen::Index i = 0; i < u_diagonal.size(); ++i)
        if (u_diagonal[i] == 0.0 || !std::isfinite(u_diagonal[i])) influence_singular_ = true;
}

void MeshStokes::correct_wall(std::vector<double>& psi) const {
    const std::size_t nw = wall_.size();
    if (nw == 0) return;
    Eigen::VectorXd r(static_cast<Eigen::Index>(nw));
    for (std::size_t i = 0; i < nw; ++i) {
        const auto g = gradient_at(psi, wall_[i]);
        const auto& d = wall_dirs_[i];
        r[static_cast<Eigen::Index>(i)] = -(g[0] * d[0] + g[1] * d[1] + g[2] * d[2]);
    }
    Eigen::VectorXd a;
    bool solved = false;
    if (!influence_singular_) {
        a = influence_lu_->solve(r);
        solved = a.allFinite();
    }
    if (!solved) {
        // Least squares with the singular values below 1e-12 discarded.
        Eigen::BDCSVD<Eigen::MatrixXd> svd(influence_, Eigen::ComputeThinU | Eigen::ComputeThinV);
        const auto& s = svd.singularValues();
        Eigen::VectorXd coeffs = svd.matrixU().transpose() * r;
        for (Eigen::Index k = 0; k < s.size(); ++k) coeffs[k] = s[k] >= 1e-12 ? coeffs[k] / s[k] : 0.0;
        a = svd.matrixV() * coeffs;
        solved = a.allFinite();
    }
    if (!solved) return;
    for (std::size_t j = 0; j < nw; ++j) {
        const double aj = a[static_cast<Eigen::Index>(j)];
        if (aj == 0.0) continue;
        const auto& field = wall_fields_[j];
        for (std::size_t v = 0; v < psi.size(); ++v) psi[v] += aj * field[v];
    }
}

}  // namespace kestrane
