// The implicit elastic solve: mass plus tau times the symmetric stiffness on free rows, the
// identity on wall rows, by the Jacobi-preconditioned conjugate gradient.
#include <algorithm>
#include <cmath>
#include <string>

#include "confined/confined_ldg.hpp"
#include "core/error.hpp"

namespace kestrane {

namespace {

// The row loop for a fixed number of vectors, so that the inner loop unrolls.
template <int Count>
void apply_rows(const SparseMatrix& lap, const std::vector<std::uint8_t>& wall, const std::vector<double>& mass,
                const double* const* x, double* const* out, double tau, bool zero_wall_rows, double* dots) {
    // Free row i gets mass[i] times (x[i] plus tau times row i of the Laplacian applied to x). A
    // wall row gets x[i], or zero when zero_wall_rows is set. dots[c] receives the dot product of
    // x[c] with out[c], which the solver uses as the p·Ap denominator.
    const int* outer = lap.outerIndexPtr();
    const int* inner = lap.innerIndexPtr();
    const double* values = lap.valuePtr();
    const std::size_t n = wall.size();
    double dot[Count] = {};
    for (std::size_t i = 0; i < n; ++i) {
        if (wall[i]) {
            for (int c = 0; c < Count; ++c) {
                // With zero_wall_rows set, wall rows add nothing to out or to the dot, so a
                // direction that is zero on the wall stays zero there.
                const double v = zero_wall_rows ? 0.0 : x[c][i];
                out[c][i] = v;
                dot[c] += x[c][i] * v;
            }
            continue;
        }
        double lx[Count] = {};
        // The entries from outer[i] to outer[i+1] are row i's stored values, with their columns in
        // inner. Each entry is read once and applied to all Count vectors.
        for (int k = outer[i]; k < outer[i + 1]; ++k)
            for (int c = 0; c < Count; ++c) lx[c] += values[k] * x[c][inner[k]];
        for (int c = 0; c < Count; ++c) {
            const double v = mass[i] * x[c][i] + tau * mass[i] * lx[c];
            out[c][i] = v;
            dot[c] += x[c][i] * v;
        }
    }
    for (int c = 0; c < Count; ++c) dots[c] = dot[c];
}

}  // namespace

void ConfinedLdg::apply_implicit(const double* const* x, double* const* out, int count, double tau,
                                 bool zero_wall_rows, double* dots) const {
    const SparseMatrix& laplacian = domain_->operators.laplacian;
    // Any count other than 2, including 0, goes to the one-vector loop, which reads only x[0] and
    // writes only out[0] and dots[0].
    if (count == 2)
        apply_rows<2>(laplacian, boundary_, domain_->mass(), x, out, tau, zero_wall_rows, dots);
    else
        apply_rows<1>(laplacian, boundary_, domain_->mass(), x, out, tau, zero_wall_rows, dots);
}

std::array<std::size_t, 2> ConfinedLdg::conjugate_gradients(std::array<const std::vector<double>*, 2> b,
                                                            std::array<std::vector<double>*, 2> x, int count,
                                                            double tau, double cg_tol,
                                                            std::size_t max_iterations,
                                                            InterruptPoll* poll) const {
    // Only the first count pairs are checked and read, so the unused slots of a single solve may
    // be null.
    const std::size_t n = n_vertices();
    for (int c = 0; c < count; ++c)
        if (b[c]->size() != n || x[c]->size() != n)
            internal_failure("implicit solve of length " + std::to_string(b[c]->size()) + "/" +
                             std::to_string(x[c]->size()) + " on a mesh of " + std::to_string(n) +
                             " vertices");

    const std::vector<double>& mass = domain_->mass();
    const std::vector<double>& ldiag = domain_->laplacian_diagonal;
    std::vector<double> inv_d(n);
    for (std::size_t i = 0; i < n; ++i) {
        // This is a Jacobi preconditioner built from the diagonal of the same operator: 1 on wall
        // rows, and mass times (1 plus tau times the Laplacian diagonal) elsewhere. A diagonal
        // within 1e-300 of zero falls back to 1 instead of dividing.
        const double d = boundary_[i] ? 1.0 : mass[i] + tau * mass[i] * ldiag[i];
        inv_d[i] = std::abs(d) < 1e-300 ? 1.0 : 1.0 / d;
    }

    // This is per-right-hand-side state: residual r, preconditioned residual z, direction p,
    // product q, the absolute stopping tolerance, the current r·z in rho, and whether the solve
    // still runs.
    struct Solve {
        std::vector<double> r, z, p, q;
        double tol = 0.0, rho = 0.0;
        std::size_t iterations = 0;
        bool active = true;
    };
    std::array<Solve, 2> s;
    double dots[2];
    for (int c = 0; c < count; ++c) {
        auto& sc = s[c];
        double bb = 0.0;
        for (double v : *b[c]) bb += v * v;
        // The tolerance is relative to the norm of b. For example, cg_tol 1e-8 with a norm of 3
        // stops at a residual norm of 3e-8. A zero b uses the 1e-300 floor, so the bound stays
        // positive.
        sc.tol = cg_tol * std::max(std::sqrt(bb), 1e-300);
        sc.r.resize(n);
        sc.z.resize(n);
        sc.p.resize(n);
        sc.q.resize(n);
    }
    {
        const double* xs[2] = {x[0]->data(), count > 1 ? x[1]->data() : nullptr};
        double* qs[2] = {s[0].q.data(), count > 1 ? s[1].q.data() : nullptr};
        // This computes q = A x for the start guess; the dots it fills are not used.
        apply_implicit(xs, qs, count, tau, false, dots);
    }
    // Each pass over the vectors also forms the dot product needed next.
    for (int c = 0; c < count; ++c) {
        auto& sc = s[c];
        const auto& bc = *b[c];
        double rr = 0.0, rho = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            // The residual is zero on wall rows from the start, and so are z and p. As a result x
            // never changes there during the solve, and its wall values are the start guess.
            sc.r[i] = boundary_[i] ? 0.0 : bc[i] - sc.q[i];
            sc.z[i] = sc.r[i] * inv_d[i];
            sc.p[i] = sc.z[i];
            rr += sc.r[i] * sc.r[i];
            rho += sc.r[i] * sc.z[i];
        }
        sc.rho = rho;
        // A solve already within tolerance, or given no iterations, never enters the loop and
        // reports zero iterations.
        sc.active = std::sqrt(rr) > sc.tol && max_iterations > 0;
    }

    while (true) {
        // live lists the still-running solves, so one packed product serves one or two of them.
        // dots and the packed arrays are indexed by position in live, not by solve index.
        int live[2];
        int n_live = 0;
        for (int c = 0; c < count; ++c)
            if (s[c].active) live[n_live++] = c;
        if (n_live == 0) break;
        if (poll != nullptr) poll->between_steps();
        const double* ps[2] = {s[live[0]].p.data(), n_live > 1 ? s[live[1]].p.data() : nullptr};
        double* qs[2] = {s[live[0]].q.data(), n_live > 1 ? s[live[1]].q.data() : nullptr};
        apply_implicit(ps, qs, n_live, tau, true, dots);
        for (int l = 0; l < n_live; ++l) {
            auto& sc = s[live[l]];
            auto& xc = *x[live[l]];
            const double den = dots[l];
            // A vanishing p·Ap would make alpha blow up, so that solve stops where it is.
            if (std::abs(den) < 1e-300) {
                sc.active = false;
                continue;
            }
            const double alpha = sc.rho / den;
            double rr = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                xc[i] += alpha * sc.p[i];
                sc.r[i] -= alpha * sc.q[i];
                rr += sc.r[i] * sc.r[i];
            }
            ++sc.iterations;
            // The cap counts completed updates, so max_iterations 1 returns after a single update.
            if (std::sqrt(rr) <= sc.tol || sc.iterations >= max_iterations) {
                sc.active = false;
                continue;
            }
            double rho_next = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                sc.z[i] = sc.r[i] * inv_d[i];
                rho_next += sc.z[i] * sc.r[i];
            }
            // beta is the new r·z over the previous one, which makes the next direction conjugate
            // to the last in the operator's inner product.
            const double beta = rho_next / sc.rho;
            for (std::size_t i = 0; i < n; ++i) sc.p[i] = sc.z[i] + beta * sc.p[i];
            sc.rho = rho_next;
        }
    }
    // The second entry is 0 for a single solve.
    return {s[0].iterations, count > 1 ? s[1].iterations : 0};
}

std::size_t ConfinedLdg::solve_implicit(const std::vector<double>& b, std::vector<double>& x, double tau,
                                        double cg_tol, std::size_t max_iterations) const {
    // This runs one right-hand side with no interrupt polling; the null slots are never read
    // because count is 1.
    return conjugate_gradients({&b, nullptr}, {&x, nullptr}, 1, tau, cg_tol, max_iterations, nullptr)[0];
}

}  // namespace kestrane
