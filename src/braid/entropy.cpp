#include "braid/entropy.hpp"

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include <Eigen/Eigenvalues>

#include "core/error.hpp"

namespace kestrane {

void burau_right_multiply(Eigen::MatrixXd& m, const Generator& g) {
    if (g.index == 0 || g.index >= static_cast<std::uint64_t>(m.cols())) {
        internal_failure("burau_right_multiply: generator index " + std::to_string(g.index) +
                         " out of range for a " + std::to_string(m.cols()) + "-column matrix");
    }
    const auto i = static_cast<Eigen::Index>(g.index - 1);
    for (Eigen::Index r = 0; r < m.rows(); ++r) {
        const double a = m(r, i);
        const double b = m(r, i + 1);
        if (!g.inverse) {
            m(r, i) = 2.0 * a + b;
            m(r, i + 1) = -a;
        } else {
            m(r, i) = -b;
            m(r, i + 1) = a + 2.0 * b;
        }
    }
}

// Entries of a pseudo-Anosov word grow geometrically with its length, and a few hundred
// generators overflow a double. Once that is near, the matrix is scaled down by an exact
// power of two and the factor is added back to the logarithm; words that never come near
// overflow are untouched. (An overflowed matrix would feed NaN to the Schur iteration,
// which then never converges.)
constexpr double kRescaleAbove = 0x1p1000;
constexpr int kRescaleExponent = 1000;

double braid_topological_entropy(const BraidWord& w) {
    const std::uint64_t n = w.n_strands;
    // The matrix is dense n x n; refuse impossible sizes the way any allocation would.
    checked_mul(checked_mul(n, n), sizeof(double));
    const auto size = static_cast<Eigen::Index>(n);

    Eigen::MatrixXd m = Eigen::MatrixXd::Identity(size, size);
    std::int64_t scaled_out = 0;  // m holds the product times 2^-scaled_out
    for (const Generator& g : w.generators) {
        burau_right_multiply(m, g);
        const auto i = static_cast<Eigen::Index>(g.index - 1);
        // Each step at most triples the largest entry, so watching the two changed
        // columns keeps every entry below 3 * 2^1000.
        if (m.middleCols(i, 2).cwiseAbs().maxCoeff() > kRescaleAbove) {
            m *= std::ldexp(1.0, -kRescaleExponent);
            scaled_out += kRescaleExponent;
        }
    }

    Eigen::EigenSolver<Eigen::MatrixXd> solver;
    // No iteration cap: a solver that stopped early would hand back a spectrum that is
    // silently wrong. The rescaling above keeps NaN, which would stall it for good, out.
    solver.setMaxIterations(std::numeric_limits<Eigen::Index>::max());
    solver.compute(m, false);

    double rho = 0.0;
    const Eigen::VectorXcd eigenvalues = solver.eigenvalues();
    for (Eigen::Index k = 0; k < eigenvalues.size(); ++k) {
        const double modulus = std::abs(eigenvalues[k]);
        if (!std::isnan(modulus) && modulus > rho) rho = modulus;
    }

    if (scaled_out == 0) return rho <= 1.001 ? 0.0 : std::log(rho);
    const double log_rho = std::log(rho) + static_cast<double>(scaled_out) * std::numbers::ln2;
    return log_rho <= std::log(1.001) ? 0.0 : log_rho;
}

}  // namespace kestrane
