#include <cstddef>
#include <vector>

#include "core/error.hpp"
#include "core/parallel.hpp"
#include "grid3d/dynamics.hpp"
#include "grid3d/local_terms.hpp"

namespace kestrane::grid3d {

namespace {

constexpr std::size_t C = QField3D::kComponents;
// What one vertex of the update costs, roughly: it decides how many threads a step wakes.
constexpr double kNsPerVertex = 6.0;

// The per-step scalars of the fused update.
struct StepScalars {
    double g;      // gamma_r dt
    double kk;     // k_r gamma_r dt / dx^2
    double a_eff;
    double c;
    double cubic;  // g * (-3b), or 0 with the cubic term left out
    bool has_cubic;
    double gf[C];  // g * F(t)
};

// The local part of one row of nz vertices: the coefficient of Q per stored value and, when the
// cubic term is on, g (-3b) (Q^2 - tr(Q^2) I/3) per stored value.
void local_row(const StepScalars& s, const double* row, std::size_t nz, double* diag, double* cubic) {
    for (std::size_t l = 0; l < nz; ++l) {
        const double* q = row + C * l;
        const double tr = trace_q2(q);
        const double d = 1.0 + s.g * (-s.a_eff - 2.0 * s.c * tr) - 6.0 * s.kk;
        for (std::size_t c = 0; c < C; ++c) diag[C * l + c] = d;
        if (s.has_cubic) {
            double cub[C];
            cubic_term(q, tr, cub);
            for (std::size_t c = 0; c < C; ++c) cubic[C * l + c] = s.cubic * cub[c];
        }
    }
}

// Q' = diag Q + kk (sum of the six neighbours) [+ cubic] + g F over `len` stored values, all
// arrays aligned value by value: a plain element-wise loop. Built for AVX2 as well where the
// processor has it; without contraction both builds round identically.
__attribute__((target_clones("avx2", "default"))) void combine(
    std::size_t len, double kk, const double* __restrict diag, const double* __restrict centre,
    const double* __restrict xp, const double* __restrict xm, const double* __restrict yp,
    const double* __restrict ym, const double* __restrict zp, const double* __restrict zm,
    const double* __restrict cubic, const double* __restrict gf, double* __restrict out) {
    if (cubic != nullptr) {
        for (std::size_t m = 0; m < len; ++m) {
            const double sum = xp[m] + xm[m] + yp[m] + ym[m] + zp[m] + zm[m];
            out[m] = diag[m] * centre[m] + kk * sum + cubic[m] + gf[m];
        }
    } else {
        for (std::size_t m = 0; m < len; ++m) {
            const double sum = xp[m] + xm[m] + yp[m] + ym[m] + zp[m] + zm[m];
            out[m] = diag[m] * centre[m] + kk * sum + gf[m];
        }
    }
}

}  // namespace

void dry_step_3d(QField3D& q, const ActiveNematicParams3D& p, std::uint64_t& step) {
    std::vector<double> next;
    dry_step_3d(q, p, step, next);
}

void dry_step_3d(QField3D& q, const ActiveNematicParams3D& p, std::uint64_t& step,
                 std::vector<double>& next) {
    const std::size_t nx = q.nx, ny = q.ny, nz = q.nz;
    if (q.values.size() != checked_mul(vertex_count(nx, ny, nz), C)) {
        internal_failure("dry_step_3d: the field's storage does not fit its grid");
    }
    StepScalars s{};
    s.g = p.gamma_r * p.dt;
    s.kk = p.k_r * p.gamma_r * p.dt / (q.dx * q.dx);
    s.a_eff = p.a_eff();
    s.c = p.c_landau;
    s.has_cubic = p.b_landau != 0.0;
    s.cubic = s.has_cubic ? s.g * (-3.0 * p.b_landau) : 0.0;
    const auto f = external_field_3d(p, static_cast<double>(step) * p.dt);
    for (std::size_t c = 0; c < C; ++c) s.gf[c] = s.g * f[c];

    // Every value of `next` is written below, so a buffer kept from the last step serves as is.
    next.resize(q.values.size());
    const double* old = q.values.data();
    double* out = next.data();
    const std::size_t rows = nz == 0 ? 0 : nx * ny;
    const std::size_t row_len = nz * C;
    // g F(t) laid out like a row, so that the row update is element-wise.
    std::vector<double> gf_row(row_len);
    for (std::size_t m = 0; m < row_len; ++m) gf_row[m] = s.gf[m % C];
    // Rows (i, j) are independent: every value depends only on the old field, so the result
    // is the same however the rows are shared among threads.
    const auto rows_from = [&](std::size_t first, std::size_t end) {
        std::vector<double> diag(row_len), cubic(s.has_cubic ? row_len : 0);
        const double* cub = s.has_cubic ? cubic.data() : nullptr;
        for (std::size_t r = first; r < end; ++r) {
            const std::size_t i = r / ny;
            const std::size_t j = r % ny;
            const std::size_t ip = i + 1 == nx ? 0 : i + 1, im = i == 0 ? nx - 1 : i - 1;
            const std::size_t jp = j + 1 == ny ? 0 : j + 1, jm = j == 0 ? ny - 1 : j - 1;
            const double* row = old + r * row_len;
            const double* xp = old + (ip * ny + j) * row_len;
            const double* xm = old + (im * ny + j) * row_len;
            const double* yp = old + (i * ny + jp) * row_len;
            const double* ym = old + (i * ny + jm) * row_len;
            double* dst = out + r * row_len;
            local_row(s, row, nz, diag.data(), cubic.data());
            // The first and last vertex take their z neighbours across the periodic seam.
            const std::size_t last = row_len - C;
            const auto ends = [&](std::size_t o, const double* zp, const double* zm) {
                combine(C, s.kk, diag.data() + o, row + o, xp + o, xm + o, yp + o, ym + o, zp, zm,
                        cub ? cub + o : nullptr, gf_row.data() + o, dst + o);
            };
            ends(0, row + (nz > 1 ? C : 0), row + last);
            if (nz > 2) {
                combine(last - C, s.kk, diag.data() + C, row + C, xp + C, xm + C, yp + C, ym + C,
                        row + 2 * C, row, cub ? cub + C : nullptr, gf_row.data() + C, dst + C);
            }
            if (nz > 1) ends(last, row, row + last - C);
        }
    };
    parallel_for(rows, kNsPerVertex * static_cast<double>(nz), rows_from);
    q.values.swap(next);
    add_noise_3d(q, step, kDryNoiseKey, p.dt, p.noise_amp);
    ++step;
}

}  // namespace kestrane::grid3d
