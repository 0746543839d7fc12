/*
 * Builds, once per domain and Dirichlet set, what a preconditioned conjugate gradient for K u = -M
 * f needs, then runs that solver. The constructor sets up several pieces. It flags the Dirichlet
 * vertices and forms system_, which keeps the free-to-free entries of K and puts unit rows on the
 * Dirichlet set. It also forms a Jacobi inverse diagonal, an IC(0) factor of system_, and a direct
 * Cholesky factor of K + eps M, which it unpacks column by column into FactorColumns for the
 * lock-step kernel. Each iteration of conjugate_gradient calls apply and then precondition, which
 * takes the direct factor if present, else IC(0), else Jacobi. solve and solve_with_boundary only
 * form the right-hand side and the start vector.
 */
#include "confined/mesh_poisson.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>

#include "core/error.hpp"

namespace kestrane {

namespace {

double norm2(const std::vector<double>& a) {
    double s = 0.0;
    for (double v : a) s += v * v;
    return std::sqrt(s);
}

}  // namespace

MeshPoisson::MeshPoisson(SharedDomain domain, const std::vector<std::size_t>& dirichlet)
    : domain_(std::move(domain)), dirichlet_(dirichlet) {
    const std::size_t n = size();
    const std::vector<double>& mass = domain_->mass();
    const SparseMatrix& stiffness = domain_->stiffness;
    // Flags are filled first because every later step reads them; an index past n stops
    // construction instead of writing out of range.
    is_dirichlet_.assign(n, 0);
    for (auto v : dirichlet_) {
        if (v >= n) internal_failure("Dirichlet vertex " + std::to_string(v) + " out of bounds");
        is_dirichlet_[v] = 1;
    }

    // The stiffness diagonal: the Laplacian's times the mass, as the stiffness rows are.
    std::vector<double> diag(n);
    for (std::size_t i = 0; i < n; ++i) diag[i] = domain_->laplacian_diagonal[i] * mass[i];
    jacobi_.assign(n, 1.0);
    // A Dirichlet row keeps 1, matching its unit row in system_. So does a free row whose diagonal
    // is within 1e-300 of zero, so Jacobi never divides by it.
    for (std::size_t i = 0; i < n; ++i)
        if (!is_dirichlet_[i] && std::abs(diag[i]) > 1e-300) jacobi_[i] = 1.0 / diag[i];

    // The operator: free-free entries of K, unit rows on the Dirichlet set.
    std::vector<Eigen::Triplet<double>> entries;
    entries.reserve(static_cast<std::size_t>(stiffness.nonZeros()));
    // A Dirichlet row becomes the unit row and a free row keeps only its free columns. Entry (i,
    // j) therefore survives only when both ends are free, so a symmetric K gives a symmetric
    // system_.
    for (Eigen::Index i = 0; i < stiffness.outerSize(); ++i) {
        if (is_dirichlet_[i]) {
            entries.emplace_back(i, i, 1.0);
            continue;
        }
        for (SparseMatrix::InnerIterator it(stiffness, i); it; ++it)
            if (!is_dirichlet_[it.col()]) entries.emplace_back(i, it.col(), it.value());
    }
    system_.resize(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
    system_.setFromTriplets(entries.begin(), entries.end());

    // IC(0) of the operator's lower triangle.
    std::vector<std::vector<std::pair<std::size_t, double>>> lower(n);
    // incomplete_cholesky reads a lower triangle and returns no factor when all its shifted
    // attempts break down, leaving ic_ empty.
    for (Eigen::Index i = 0; i < system_.outerSize(); ++i)
        for (SparseMatrix::InnerIterator it(system_, i); it; ++it)
            if (it.col() <= i) lower[i].emplace_back(static_cast<std::size_t>(it.col()), it.value());
    ic_ = incomplete_cholesky(lower);

    // Direct factor of K + eps M on the free block, identity on the Dirichlet set.
    double mean = 0.0;
    // The shift scale is the mean of diag / mass, i.e. of the Laplacian diagonal. eps starts at a
    // thousandth of its magnitude (at least 1e-15) and doubles on each failed attempt: a mean of 4
    // tries 0.004, 0.008, ... up to 0.512 on the eighth.
    for (std::size_t i = 0; i < n; ++i) mean += diag[i] / std::max(mass[i], 1e-300);
    if (n > 0) mean /= static_cast<double>(n);
    double eps = 0.001 * std::max(std::abs(mean), 1e-12);
    for (int attempt = 0; attempt < 8 && n > 0; ++attempt, eps *= 2.0) {
        // Copied afresh each attempt so shifts of failed attempts do not pile up; setFromTriplets
        // sums the shift into the existing free diagonal entry.
        std::vector<Eigen::Triplet<double>> triplets = entries;
        for (std::size_t i = 0; i < n; ++i)
            if (!is_dirichlet_[i])
                triplets.emplace_back(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(i), eps * mass[i]);
        Eigen::SparseMatrix<double> a(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
        a.setFromTriplets(triplets.begin(), triplets.end());
        auto factor = std::make_shared<DirectFactor>();
        factor->compute(a);
        if (factor->info() == Eigen::Success) {
            direct_ = std::move(factor);
            break;
        }
    }
    // If all eight attempts fail, direct_ stays null and the lock-step solve falls back to
    // per-lane preconditioning.
    if (direct_) {
        auto columns = std::make_shared<FactorColumns>();
        const auto& p = direct_->permutationP().indices();
        const auto& p_inverse = direct_->permutationPinv().indices();
        columns->perm.assign(p.data(), p.data() + p.size());
        columns->perm_inverse.assign(p_inverse.data(), p_inverse.data() + p_inverse.size());
        // The stored lower factor is walked column by column with ascending row indices, so the
        // first entry at or below row j must be the diagonal.
        const auto& l = direct_->matrixL().nestedExpression();
        columns->start.push_back(0);
        for (Eigen::Index j = 0; j < l.outerSize(); ++j) {
            // A column of L starts at its diagonal; entries above it (none in a Cholesky
            // factor) would be skipped by the triangular solves, so they are left out.
            bool diagonal_seen = false;
            for (std::remove_cvref_t<decltype(l)>::InnerIterator it(l, j); it; ++it) {
                if (it.index() < j) continue;
                if (!diagonal_seen) {
                    if (it.index() != j) internal_failure("the direct factor has no diagonal in a column");
                    columns->diagonal.push_back(it.value());
                    diagonal_seen = true;
                    continue;
                }
                columns->row.push_back(static_cast<int>(it.index()));
                columns->value.push_back(it.value());
            }
            if (!diagonal_seen) internal_failure("the direct factor has no diagonal in a column");
            // start[j] .. start[j + 1] bounds the strictly lower entries of column j; diagonal[j]
            // is kept apart.
            columns->start.push_back(columns->row.size());
        }
        direct_columns_ = std::move(columns);
    }
}

MeshPoisson::Preconditioner MeshPoisson::preconditioner() const {
    if (direct_) return Preconditioner::Direct;
    if (ic_) return Preconditioner::IncompleteCholesky;
    return Preconditioner::Jacobi;
}

// The operator: identity on Dirichlet rows, K with its Dirichlet columns dropped elsewhere.
// Returns x.out for the conjugate gradient.
double MeshPoisson::apply(const std::vector<double>& x, std::vector<double>& out) const {
    // Row-by-row product over the compressed arrays, taking n from x, so x must hold size()
    // entries. The returned x . Ax is the p . Ap denominator of the conjugate gradient.
    const int* outer = system_.outerIndexPtr();
    const int* inner = system_.innerIndexPtr();
    const double* values = system_.valuePtr();
    const std::size_t n = x.size();
    out.resize(n);
    double x_dot_out = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        double v = 0.0;
        for (int k = outer[i]; k < outer[i + 1]; ++k) v += values[k] * x[inner[k]];
        out[i] = v;
        x_dot_out += x[i] * v;
    }
    return x_dot_out;
}

void MeshPoisson::precondition(const std::vector<double>& r, std::vector<double>& z) const {
    // This factor is of K + eps M, not of system_, so it only approximates the inverse. Its
    // Dirichlet block is the identity, so z equals r there.
    if (direct_) {
        const Eigen::Map<const Eigen::VectorXd> rv(r.data(), static_cast<Eigen::Index>(r.size()));
        const Eigen::VectorXd zv = direct_->solve(rv);
        z.assign(zv.data(), zv.data() + zv.size());
    } else if (ic_) {
        ic_->apply(r, z);
    } else {
        z.resize(r.size());
        for (std::size_t i = 0; i < r.size(); ++i) z[i] = jacobi_[i] * r[i];
    }
}

std::size_t MeshPoisson::conjugate_gradient(const std::vector<double>& b, std::vector<double>& x, double tol,
                                            InterruptPoll* poll) const {
    const std::size_t n = size();
    // The tolerance is relative to |b|, floored so that a zero right-hand side still gets a
    // positive threshold.
    const double tol_abs = tol * std::max(norm2(b), 1e-300);
    std::vector<double> r(n), z, p, q(n);
    // The residual starts from the given x, so a warm start counts; if it already meets the
    // tolerance, no iteration runs and 0 is returned.
    apply(x, q);
    for (std::size_t i = 0; i < n; ++i) r[i] = b[i] - q[i];
    std::size_t iterations = 0;
    if (norm2(r) > tol_abs) {
        precondition(r, z);
        p = z;
        double rho = 0.0;
        for (std::size_t i = 0; i < n; ++i) rho += r[i] * z[i];
        // For example, n = 1000 allows 10100 iterations; reaching the cap returns the current
        // iterate, signalled only by the count.
        const std::size_t cap = 10 * n + 100;
        while (iterations < cap) {
            if (poll != nullptr) poll->between_steps();
            const double den = apply(p, q);
            // A vanishing p . Ap ends the loop, leaving x as it stands.
            if (std::abs(den) < 1e-300) break;
            const double alpha = rho / den;
            double rr = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                x[i] += alpha * p[i];
                r[i] -= alpha * q[i];
                rr += r[i] * r[i];
            }
            ++iterations;
            // The test uses the unpreconditioned residual norm, accumulated in the same pass as
            // the update.
            if (std::sqrt(rr) <= tol_abs) break;
            precondition(r, z);
            double rho_next = 0.0;
            for (std::size_t i = 0; i < n; ++i) rho_next += z[i] * r[i];
            const double beta = rho_next / rho;
            for (std::size_t i = 0; i < n; ++i) p[i] = z[i] + beta * p[i];
            rho = rho_next;
        }
    }
    // Dirichlet entries are forced to 0 whatever the start vector held there.
    for (auto v : dirichlet_) x[v] = 0.0;
    return iterations;
}

std::pair<std::vector<double>, std::size_t> MeshPoisson::solve(const std::vector<double>& f,
                                                               const std::vector<double>* warm_start, double tol,
                                                               InterruptPoll* poll) const {
    const std::size_t n = size();
    if (f.size() != n)
        internal_failure("Poisson source of " + std::to_string(f.size()) + " values on " + std::to_string(n) +
                         " vertices");
    const std::vector<double>& mass = domain_->mass();
    std::vector<double> b(n);
    // Dirichlet rows of the operator are unit rows, so a zero right-hand side there gives u = 0.
    for (std::size_t i = 0; i < n; ++i) b[i] = is_dirichlet_[i] ? 0.0 : -mass[i] * f[i];
    std::vector<double> x = warm_start != nullptr && warm_start->size() == n ? *warm_start
                                                                             : std::vector<double>(n, 0.0);
    const std::size_t iterations = conjugate_gradient(b, x, tol, poll);
    return {std::move(x), iterations};
}

std::vector<double> MeshPoisson::lifted_rhs(const std::vector<double>& f, const std::vector<double>& lift) const {
    const std::size_t n = size();
    const std::vector<double>& mass = domain_->mass();
    // -M f - K u_D, with K applied in full (the lift lives on the Dirichlet columns).
    std::vector<double> b(n, 0.0);
    const SparseMatrix& stiffness = domain_->stiffness;
    const int* outer = stiffness.outerIndexPtr();
    const int* inner = stiffness.innerIndexPtr();
    const double* values = stiffness.valuePtr();
    // lift is zero off the Dirichlet set, so the full row of K picks up only its Dirichlet
    // columns, the coupling that system_ drops.
    for (std::size_t i = 0; i < n; ++i) {
        if (is_dirichlet_[i]) continue;
        double k_lift = 0.0;
        for (int k = outer[i]; k < outer[i + 1]; ++k) k_lift += values[k] * lift[inner[k]];
        b[i] = -mass[i] * f[i] - k_lift;
    }
    return b;
}

std::vector<double> MeshPoisson::solve_with_boundary(const std::vector<double>& f, const std::vector<double>& g,
                                                     double tol) const {
    const std::size_t n = size();
    if (dirichlet_.empty()) internal_failure("solve_with_boundary needs a Dirichlet set");
    if (f.size() != n || g.size() != n)
        internal_failure("Poisson data of " + std::to_string(f.size()) + "/" + std::to_string(g.size()) +
                         " values on " + std::to_string(n) + " vertices");
    std::vector<double> lift(n, 0.0);
    // Only Dirichlet entries of g are copied; lifted_rhs relies on the free entries of lift
    // staying 0.
    for (auto v : dirichlet_) lift[v] = g[v];
    std::vector<double> x(n, 0.0);
    conjugate_gradient(lifted_rhs(f, lift), x, tol, nullptr);
    // The solve leaves Dirichlet entries at 0 and the lift is 0 on free entries, so the sum puts g
    // on the Dirichlet set and the solved values elsewhere.
    for (std::size_t i = 0; i < n; ++i) x[i] += lift[i];
    return x;
}

}  // namespace kestrane
