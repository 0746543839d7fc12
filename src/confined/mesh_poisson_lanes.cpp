// The lock-step solves of the Poisson solver: the right-hand sides of `solve` and
// `solve_with_boundary` formed lane by lane exactly as those form them, then one lock-step
// conjugate gradient (poisson_lanes.hpp) for all the lanes.
#include <string>

#include "confined/mesh_poisson.hpp"
#include "core/error.hpp"

namespace kestrane {

namespace {

// W values per vertex sit side by side in every lane vector.
constexpr std::size_t W = MeshPoisson::kLanes;

// Regroups an interleaved lane vector into one LaneBlock per vertex; values short of a full block
// at the end are dropped.
std::vector<LaneBlock> to_blocks(const std::vector<double>& lanes) {
    std::vector<LaneBlock> out(lanes.size() / W);
    for (std::size_t i = 0; i < out.size(); ++i)
        for (std::size_t l = 0; l < W; ++l) out[i].lane[l] = lanes[i * W + l];
    return out;
}

}  // namespace

// Runs the scalar precondition on each lane's values in turn, so a lane gets exactly the numbers
// its own scalar solve would. The kernel uses this only when there is no direct factor, so it is
// IC(0) or Jacobi.
void MeshPoisson::precondition_each_lane(const LaneBlock* r, LaneBlock* z) const {
    const std::size_t n = size();
    std::vector<double> lane_r(n), lane_z;
    for (std::size_t l = 0; l < W; ++l) {
        for (std::size_t i = 0; i < n; ++i) lane_r[i] = r[i].lane[l];
        precondition(lane_r, lane_z);
        for (std::size_t i = 0; i < n; ++i) z[i].lane[l] = lane_z[i];
    }
}

void MeshPoisson::conjugate_gradient_lanes(const std::vector<double>& b, std::vector<double>& x, double tol,
                                           LaneSolver kernel) const {
    const std::size_t n = size();
    LaneSystem s;
    s.n = n;
    s.outer = system_.outerIndexPtr();
    s.inner = system_.innerIndexPtr();
    s.values = system_.valuePtr();
    // With a direct factor, the kernel reads its unpacked columns and permutations; otherwise it
    // calls back into precondition_each_lane.
    if (direct_) {
        const FactorColumns& f = *direct_columns_;
        s.perm = f.perm.data();
        s.perm_inverse = f.perm_inverse.data();
        s.start = f.start.data();
        s.row = f.row.data();
        s.value = f.value.data();
        s.diagonal = f.diagonal.data();
    } else {
        // A captureless lambda converts to a plain function pointer, with this passed through
        // fallback_context.
        s.fallback = [](const void* self, const LaneBlock* r, LaneBlock* z) {
            static_cast<const MeshPoisson*>(self)->precondition_each_lane(r, z);
        };
        s.fallback_context = this;
    }
    s.dirichlet = dirichlet_.data();
    s.n_dirichlet = dirichlet_.size();

    const std::vector<LaneBlock> b_blocks = to_blocks(b);
    std::vector<LaneBlock> x_blocks = to_blocks(x);
    // 5 n LaneBlocks of scratch handed to the kernel.
    std::vector<LaneBlock> work(5 * n);
    (kernel != nullptr ? kernel : lane_solver())(s, b_blocks.data(), x_blocks.data(), work.data(), tol);
    // Copies the lanes back into the interleaved layout of the caller's vector.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t l = 0; l < W; ++l) x[i * W + l] = x_blocks[i].lane[l];
}

std::vector<double> MeshPoisson::solve_lanes(const std::vector<double>& f, double tol, LaneSolver kernel) const {
    const std::size_t n = size();
    if (f.size() != n * W)
        internal_failure("lane sources of " + std::to_string(f.size()) + " values on " + std::to_string(n) +
                         " vertices");
    const std::vector<double>& mass = domain_->mass();
    std::vector<double> b(n * W);
    // Same right-hand side as solve, lane by lane: -M f on free vertices and 0 on Dirichlet ones.
    // The start is zero, as in solve without a warm start.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t l = 0; l < W; ++l) b[i * W + l] = is_dirichlet_[i] ? 0.0 : -mass[i] * f[i * W + l];
    std::vector<double> x(n * W, 0.0);
    conjugate_gradient_lanes(b, x, tol, kernel);
    return x;
}

std::vector<double> MeshPoisson::solve_with_boundary_lanes(const std::vector<double>& f,
                                                           const std::vector<double>& g, double tol,
                                                           LaneSolver kernel) const {
    const std::size_t n = size();
    if (dirichlet_.empty()) internal_failure("solve_with_boundary needs a Dirichlet set");
    if (f.size() != n * W || g.size() != n * W)
        internal_failure("lane Poisson data of " + std::to_string(f.size()) + "/" + std::to_string(g.size()) +
                         " values on " + std::to_string(n) + " vertices");
    std::vector<double> lift(n * W, 0.0);
    for (auto v : dirichlet_)
        for (std::size_t l = 0; l < W; ++l) lift[v * W + l] = g[v * W + l];
    const std::vector<double>& mass = domain_->mass();
    const SparseMatrix& stiffness = domain_->stiffness;
    const int* outer = stiffness.outerIndexPtr();
    const int* inner = stiffness.innerIndexPtr();
    const double* values = stiffness.valuePtr();
    std::vector<double> b(n * W, 0.0);
    // Sums over the row in the same order as lifted_rhs, one accumulator per lane, so each lane's
    // b has the bits the scalar solve_with_boundary forms.
    for (std::size_t i = 0; i < n; ++i) {
        if (is_dirichlet_[i]) continue;
        double k_lift[W] = {};
        for (int k = outer[i]; k < outer[i + 1]; ++k)
            for (std::size_t l = 0; l < W; ++l) k_lift[l] += values[k] * lift[static_cast<std::size_t>(inner[k]) * W + l];
        for (std::size_t l = 0; l < W; ++l) b[i * W + l] = -mass[i] * f[i * W + l] - k_lift[l];
    }
    std::vector<double> x(n * W, 0.0);
    conjugate_gradient_lanes(b, x, tol, kernel);
    // As in solve_with_boundary, this puts g on the Dirichlet entries and leaves free entries as
    // solved.
    for (std::size_t e = 0; e < n * W; ++e) x[e] += lift[e];
    return x;
}

}  // namespace kestrane
