#include <cstddef>
#include <vector>

#include "core/error.hpp"
#include "grid3d/dynamics.hpp"
#include "grid3d/local_terms.hpp"

namespace kestrane::grid3d {

namespace {

constexpr std::size_t C = QField3D::kComponents;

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

// One vertex from the old field: `centre` is its record, the six neighbour records given.
inline void update_vertex(const StepScalars& s, const double* centre, const double* xp,
                          const double* xm, const double* yp, const double* ym, const double* zp,
                          const double* zm, double* out) {
    const double tr = trace_q2(centre);
    const double diag = 1.0 + s.g * (-s.a_eff - 2.0 * s.c * tr) - 6.0 * s.kk;
    double cub[C] = {0.0, 0.0, 0.0, 0.0, 0.0};
    if (s.has_cubic) cubic_term(centre, tr, cub);
    for (std::size_t c = 0; c < C; ++c) {
        const double sum = xp[c] + xm[c] + yp[c] + ym[c] + zp[c] + zm[c];
        out[c] = diag * centre[c] + s.kk * sum + s.cubic * cub[c] + s.gf[c];
    }
}

}  // namespace

void dry_step_3d(QField3D& q, const ActiveNematicParams3D& p, std::uint64_t& step) {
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

    std::vector<double> next(q.values.size());
    const double* old = q.values.data();
    double* out = next.data();
    const std::ptrdiff_t rows = static_cast<std::ptrdiff_t>(nz == 0 ? 0 : nx * ny);
    const std::size_t row_len = nz * C;
    // Rows (i, j) are independent: every value depends only on the old field, so the result
    // is the same however the rows are shared among threads.
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t r = 0; r < rows; ++r) {
        const std::size_t i = static_cast<std::size_t>(r) / ny;
        const std::size_t j = static_cast<std::size_t>(r) % ny;
        const std::size_t ip = i + 1 == nx ? 0 : i + 1, im = i == 0 ? nx - 1 : i - 1;
        const std::size_t jp = j + 1 == ny ? 0 : j + 1, jm = j == 0 ? ny - 1 : j - 1;
        const double* row = old + static_cast<std::size_t>(r) * row_len;
        const double* xp = old + (ip * ny + j) * row_len;
        const double* xm = old + (im * ny + j) * row_len;
        const double* yp = old + (i * ny + jp) * row_len;
        const double* ym = old + (i * ny + jm) * row_len;
        double* dst = out + static_cast<std::size_t>(r) * row_len;
        for (std::size_t l = 0; l < nz; ++l) {
            const std::size_t lp = l + 1 == nz ? 0 : l + 1, lm = l == 0 ? nz - 1 : l - 1;
            const std::size_t o = l * C;
            update_vertex(s, row + o, xp + o, xm + o, yp + o, ym + o, row + lp * C, row + lm * C,
                          dst + o);
        }
    }
    q.values = std::move(next);
    add_noise_3d(q, step, kDryNoiseKey, p.dt, p.noise_amp);
    ++step;
}

}  // namespace kestrane::grid3d
