#include "confined/confined_ldg.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "core/error.hpp"
#include "core/rng.hpp"

namespace kestrane {

Result<ConfinedLdg, DecError> ConfinedLdg::create(TriangleMesh mesh,
                                                  std::vector<std::array<double, 2>> inward_normals,
                                                  const ConfinedConstants& constants,
                                                  double q_anchor) {
    if (inward_normals.size() > mesh.n_vertices())
        internal_failure("more wall normals (" + std::to_string(inward_normals.size()) +
                         ") than mesh vertices (" + std::to_string(mesh.n_vertices()) + ")");
    auto ops = assemble_operators(mesh);
    if (!ops.ok()) return ops.error();

    ConfinedLdg ldg;
    ldg.mesh_ = std::move(mesh);
    ldg.ops_ = std::move(ops.value());
    ldg.constants_ = constants;
    ldg.q_anchor_ = q_anchor;
    ldg.normals_ = std::move(inward_normals);
    const std::size_t nv = ldg.mesh_.n_vertices();
    const std::size_t nb = ldg.normals_.size();

    // The director makes angle q_anchor * theta + pi/2 with the x axis, theta the angle of the
    // outward normal: for q_anchor = 1 it follows the wall tangent.
    const double s0 = constants.s0();
    ldg.anchor_.reserve(nb);
    for (const auto& n : ldg.normals_) {
        const double theta = std::atan2(-n[1], -n[0]);
        const double co = std::cos(q_anchor * theta);
        const double si = std::sin(q_anchor * theta);
        ldg.anchor_.push_back({s0 * (si * si - 0.5), -s0 * co * si});
    }

    ldg.boundary_.assign(nv, 0);
    std::fill(ldg.boundary_.begin(), ldg.boundary_.begin() + static_cast<std::ptrdiff_t>(nb), 1);
    ldg.mass_ = ldg.ops_.star0;

    ldg.ldiag_.assign(nv, 0.0);
    const auto& lap = ldg.ops_.laplacian;
    for (Eigen::Index i = 0; i < lap.outerSize(); ++i)
        for (SparseMatrix::InnerIterator it(lap, i); it; ++it)
            if (it.col() == i) ldg.ldiag_[static_cast<std::size_t>(i)] = it.value();

    ldg.neighbour_offsets_.assign(nv + 1, 0);
    std::vector<std::size_t> around;
    for (std::size_t v = 0; v < nv; ++v) {
        around.clear();
        for (auto t : ldg.mesh_.vertex_triangles[v])
            for (auto w : ldg.mesh_.triangles[t])
                if (w != v) around.push_back(w);
        std::sort(around.begin(), around.end());
        around.erase(std::unique(around.begin(), around.end()), around.end());
        ldg.neighbour_list_.insert(ldg.neighbour_list_.end(), around.begin(), around.end());
        ldg.neighbour_offsets_[v + 1] = ldg.neighbour_list_.size();
    }
    return ldg;
}

Result<ConfinedLdg, DecError> ConfinedLdg::create(const ConfinedMesh& mesh, const ConfinedConstants& constants,
                                                  double q_anchor) {
    return create(mesh.mesh, mesh.boundary_normals, constants, q_anchor);
}

std::vector<std::size_t> ConfinedLdg::neighbours(std::size_t v) const {
    if (v >= n_vertices()) internal_failure("vertex index out of bounds");
    return {neighbour_list_.begin() + static_cast<std::ptrdiff_t>(neighbour_offsets_[v]),
            neighbour_list_.begin() + static_cast<std::ptrdiff_t>(neighbour_offsets_[v + 1])};
}

void ConfinedLdg::check_field(const ConfinedQ& field) const {
    if (field.qxx.size() != n_vertices() || field.qxy.size() != n_vertices())
        internal_failure("Q field of " + std::to_string(field.qxx.size()) + "/" +
                         std::to_string(field.qxy.size()) + " values on a mesh of " +
                         std::to_string(n_vertices()) + " vertices");
}

void ConfinedLdg::impose_anchoring(ConfinedQ& field) const {
    check_field(field);
    for (std::size_t k = 0; k < anchor_.size(); ++k) {
        field.qxx[k] = anchor_[k][0];
        field.qxy[k] = anchor_[k][1];
    }
}

ConfinedQ ConfinedLdg::random_field(std::uint64_t seed) const {
    const double s0 = constants_.s0();
    ChaCha12 rng(seed);
    ConfinedQ field;
    field.qxx.resize(n_vertices());
    field.qxy.resize(n_vertices());
    for (std::size_t i = 0; i < n_vertices(); ++i) {
        const double phi = rng.next_f64() * std::numbers::pi;
        const double co = std::cos(phi);
        const double si = std::sin(phi);
        field.qxx[i] = s0 * (co * co - 0.5);
        field.qxy[i] = s0 * co * si;
    }
    impose_anchoring(field);
    return field;
}

}  // namespace kestrane
