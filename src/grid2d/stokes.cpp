#include "grid2d/stokes.hpp"

#include <algorithm>
#include <string>

#include "core/error.hpp"
#include "core/parallel.hpp"
#include "core/simd.hpp"
#include "grid2d/flow_rows.hpp"
#include "grid2d/wavenumbers.hpp"

namespace kestrane {

namespace {

std::size_t mirror(std::size_t a, std::size_t n) { return a == 0 ? 0 : n - a; }

// What one mode of the projection costs, roughly: it decides how many threads it wakes.
constexpr double kModeNs = 6.0;

// The element-wise loops at either end of the solve, built for the widest vectors allowed
// (core/simd.hpp); each value is one multiplication or division in every build.
[[gnu::always_inline]] inline void active_stress_loop(
    const double* __restrict q, const double* __restrict zeta, double zeta_eff, std::size_t n,
    double* __restrict out) {
    if (zeta != nullptr) {
        for (std::size_t k = 0; k < n; ++k) {
            out[2 * k] = q[2 * k] * zeta[k];
            out[2 * k + 1] = q[2 * k + 1] * zeta[k];
        }
    } else {
        for (std::size_t k = 0; k < 2 * n; ++k) out[k] = q[k] * zeta_eff;
    }
}

[[gnu::always_inline]] inline void divide_loop(const double* __restrict in, double d,
                                               std::size_t len, double* __restrict out) {
    for (std::size_t k = 0; k < len; ++k) out[k] = in[k] / d;
}

void active_stress_portable(const double* q, const double* zeta, double zeta_eff, std::size_t n,
                            double* out) {
    active_stress_loop(q, zeta, zeta_eff, n, out);
}
KESTRANE_SIMD_TARGET("avx2") void active_stress_avx2(const double* q, const double* zeta,
                                                     double zeta_eff, std::size_t n, double* out) {
    active_stress_loop(q, zeta, zeta_eff, n, out);
}
KESTRANE_SIMD_TARGET("avx512f") void active_stress_avx512(const double* q, const double* zeta,
                                                          double zeta_eff, std::size_t n, double* out) {
    active_stress_loop(q, zeta, zeta_eff, n, out);
}

void divide_portable(const double* in, double d, std::size_t len, double* out) {
    divide_loop(in, d, len, out);
}
KESTRANE_SIMD_TARGET("avx2") void divide_avx2(const double* in, double d, std::size_t len, double* out) {
    divide_loop(in, d, len, out);
}
KESTRANE_SIMD_TARGET("avx512f") void divide_avx512(const double* in, double d, std::size_t len,
                                                   double* out) {
    divide_loop(in, d, len, out);
}

void active_stress(const double* q, const double* zeta, double zeta_eff, std::size_t n, double* out) {
    static const auto chosen = simd_pick(&active_stress_avx512, &active_stress_avx2, &active_stress_portable);
    chosen(q, zeta, zeta_eff, n, out);
}

void divide(const double* in, double d, std::size_t len, double* out) {
    static const auto chosen = simd_pick(&divide_avx512, &divide_avx2, &divide_portable);
    chosen(in, d, len, out);
}

}  // namespace

StokesSolver::StokesSolver(std::uint64_t nx, std::uint64_t ny) : nx_(nx), ny_(ny) {
    const std::size_t n = vertex_count(nx, ny);
    if (n == 0) return;
    spectra_ = ComplexBuffer(n);
    rows_.resize(checked_mul(8, ny));
    forward_.emplace(nx, ny, 1, FftDirection::Forward);
    inverse_.emplace(nx, ny, 1, FftDirection::Inverse);
}

// Both stress components are real and both velocity components are the real parts of their
// inverse transforms, so one complex transform each way carries the pair: sigma1 + i sigma2
// forward, split by conjugate symmetry; u and v reduced to their conjugate-symmetric parts
// (whose inverse transforms are exactly those real parts) and sent back as u + i v. This is
// the same computation as four separate transforms, up to rounding.
void StokesSolver::solve(const QField2D& q, const ActiveNematicParams& p, VelocityField2D& u) {
    solve(q, p, u, flow::widest_kernels());
}

void StokesSolver::solve(const QField2D& q, const ActiveNematicParams& p, VelocityField2D& u,
                         const flow::FlowKernels& kernels) {
    if (q.nx != nx_ || q.ny != ny_) internal_failure("Stokes solver planned for another grid");
    const std::size_t n = vertex_count(q.nx, q.ny);
    if (q.values.size() != checked_mul(2, n)) {
        internal_failure("QField2D value count must equal nx * ny");
    }
    u.nx = q.nx;
    u.ny = q.ny;
    u.dx = q.dx;
    u.values.resize(2 * n);
    if (n == 0) return;
    const std::vector<double>* zeta = p.zeta_field ? &*p.zeta_field : nullptr;
    if (zeta != nullptr && zeta->size() < n) {
        internal_failure("zeta_field has " + std::to_string(zeta->size()) +
                         " entries, fewer than the field's " + std::to_string(n) + " vertices");
    }

    // Complex numbers as pairs of doubles (re, im): plain loads and stores in the loops.
    double* packed = reinterpret_cast<double*>(spectra_.data());
    active_stress(q.values.data(), zeta != nullptr ? zeta->data() : nullptr, p.zeta_eff, n, packed);
    forward_->execute(spectra_);

    // Mode (a, b) pairs with (-a, -b): rows a and -a are projected into the velocity spectra
    // together, then joined back into the same two rows (a row that is its own mirror alone).
    const std::vector<double> kxs = wavenumbers(nx_, q.dx);
    const std::vector<double> kys = wavenumbers(ny_, q.dx);
    // Each pair touches its own two rows only, so the pairs a = 0 .. nx/2 are shared among
    // threads in runs of consecutive a, each run with its own four rows of scratch.
    const std::size_t row = 2 * ny_;
    const std::size_t pairs = nx_ / 2 + 1;
    const double pair_ns = kModeNs * static_cast<double>(2 * ny_);
    const std::size_t runs = std::min(pairs, 4 * threads_worth(pairs, pair_ns));
    if (rows_.size() < 4 * row * runs) rows_.resize(4 * row * runs);
    const double run_ns = pair_ns * static_cast<double>(pairs) / static_cast<double>(runs);
    parallel_for(runs, run_ns, [&](std::size_t first, std::size_t end) {
        for (std::size_t r = first; r < end; ++r) {
            double* uh = rows_.data() + 4 * row * r;  // rows a and -a of u and of v
            double* vh = uh + row;
            double* uh_m = vh + row;
            double* vh_m = uh_m + row;
            for (std::size_t a = r * pairs / runs; a < (r + 1) * pairs / runs && a < nx_; ++a) {
                const std::size_t ma = mirror(a, nx_);
                if (ma < a) continue;  // done with its mirror
                double* pa = packed + row * a;
                double* pm = packed + row * ma;
                kernels.project_row({pa, pm, uh, vh, kxs[a], kys.data(), p.eta, ny_});
                if (ma == a) {
                    kernels.join_row({uh, uh, vh, vh, pa, ny_});
                    continue;
                }
                kernels.project_row({pm, pa, uh_m, vh_m, kxs[ma], kys.data(), p.eta, ny_});
                kernels.join_row({uh, uh_m, vh, vh_m, pa, ny_});
                kernels.join_row({uh_m, uh, vh_m, vh, pm, ny_});
            }
        }
    });
    inverse_->execute(spectra_);

    divide(packed, static_cast<double>(n), 2 * n, u.values.data());
}

VelocityField2D stokes_solve(const QField2D& q, const ActiveNematicParams& p) {
    StokesSolver solver(q.nx, q.ny);
    VelocityField2D u;
    solver.solve(q, p, u);
    return u;
}

}  // namespace kestrane
