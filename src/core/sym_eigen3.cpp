#include "core/sym_eigen3.hpp"

#include <cmath>
#include <limits>

#include <Eigen/Eigenvalues>

namespace kestrane {

namespace {

bool all_finite(const std::array<double, 9>& m) {
    for (double v : m) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

Eigen::Matrix3d to_eigen(const std::array<double, 9>& m) {
    Eigen::Matrix3d a;
    a << m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8];
    return a;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// The iterative tridiagonal QR solver rather than the closed form: the closed form loses
// accuracy on nearly degenerate tensors, which ordered nematics produce everywhere.
std::array<double, 3> sym_eigenvalues3(const std::array<double, 9>& m) {
    if (!all_finite(m)) return {kNaN, kNaN, kNaN};
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(to_eigen(m), Eigen::EigenvaluesOnly);
    const Eigen::Vector3d& v = solver.eigenvalues();
    return {v[0], v[1], v[2]};
}

SymEigen3 sym_eigen3(const std::array<double, 9>& m) {
    SymEigen3 out;
    if (!all_finite(m)) {
        out.values.fill(kNaN);
        out.vectors.fill(kNaN);
        return out;
    }
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(to_eigen(m), Eigen::ComputeEigenvectors);
    const Eigen::Vector3d& v = solver.eigenvalues();
    const Eigen::Matrix3d& e = solver.eigenvectors();
    // The solver sorts ascending; the largest (the director) goes first.
    for (int c = 0; c < 3; ++c) {
        out.values[c] = v[2 - c];
        for (int r = 0; r < 3; ++r) out.vectors[3 * r + c] = e(r, 2 - c);
    }
    return out;
}

}  // namespace kestrane
