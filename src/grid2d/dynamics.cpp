#include "grid2d/dynamics.hpp"

#include <algorithm>
#include <cmath>

#include "core/error.hpp"
#include "grid2d/rk4_rows.hpp"
#include "grid2d/rk4_vertex_kernel.hpp"
#include "grid2d/flow_vertex.hpp"
#include "grid2d/molecular_field.hpp"
#include "grid2d/run_guard.hpp"
#include "grid2d/stencil.hpp"

namespace kestrane {

namespace {

using rk4::Stage;

void require_consistent(const QField2D& q) {
    if (q.values.size() != checked_mul(2, vertex_count(q.nx, q.ny))) {
        internal_failure("QField2D value count must equal nx * ny");
    }
}

rk4::Coefficients rate_coefficients(const QField2D& q, const ActiveNematicParams& p) {
    const MolecularCoefficients m = molecular_coefficients(q, p);
    return {m.k_r, m.a1, m.c1, p.gamma_r, m.dd, 1.0 / m.dd};
}

// The widest row kernel this processor runs; all of them give the same bits.
const rk4::InteriorRows& interior_rows() {
    static const rk4::InteriorRows* const rows = [] {
        const rk4::InteriorRows* wide = rk4::avx2_interior_rows();
        return wide != nullptr ? wide : &rk4::portable_interior_rows();
    }();
    return *rows;
}

// Row i of one stage, reading the stage input y (a whole field). The first and last column
// wrap round and go through the one-vertex kernel with their neighbours found explicitly;
// the interior has its neighbours in place.
template <Stage S>
void stage_row(const double* y, std::size_t i, std::size_t nx, std::size_t ny,
               const rk4::Coefficients& c, bool exact_inverse, const rk4::Buffers& b) {
    const std::size_t row_len = 2 * ny;
    const std::size_t off = i * row_len;
    const double* row = y + off;
    const double* row_p = y + (i + 1 == nx ? 0 : i + 1) * row_len;
    const double* row_m = y + (i == 0 ? nx - 1 : i - 1) * row_len;
    auto vertex = [&](std::size_t j, std::size_t jp, std::size_t jm) {
        const std::size_t t = 2 * j;
        double* const next = rk4::next_at<S>(b, off + t);
        if (exact_inverse) {
            rk4::stage_vertices<rk4::Pair, S, true>(row + t, row_p + t, row_m + t, row + 2 * jp,
                                                    row + 2 * jm, c, b.q + off + t,
                                                    b.acc + off + t, next, b.c);
        } else {
            rk4::stage_vertices<rk4::Pair, S, false>(row + t, row_p + t, row_m + t, row + 2 * jp,
                                                     row + 2 * jm, c, b.q + off + t,
                                                     b.acc + off + t, next, b.c);
        }
    };
    if (ny == 1) {
        vertex(0, 0, 0);
        return;
    }
    vertex(0, 1, ny - 1);
    const int stage = S == Stage::First ? 0 : S == Stage::Middle ? 1 : 2;
    interior_rows().row[stage][exact_inverse ? 1 : 0](row, row_p, row_m, c, b, off, ny);
    vertex(ny - 1, 0, ny - 2);
}

void add_noise_from(QField2D& q, const ActiveNematicParams& p, Xoshiro256pp& rng) {
    const double amplitude = p.noise_amp * std::sqrt(p.dt);
    double* v = q.values.data();
    const std::size_t n = q.values.size() / 2;
    for (std::size_t k = 0; k < n; ++k) {
        const double u1 = rng.uniform53();
        const double u2 = rng.uniform53();
        add_normal_pair(v + 2 * k, amplitude, u1, u2);
    }
}

}  // namespace

const rk4::InteriorRows& rk4::portable_interior_rows() {
    static constexpr InteriorRows rows = interior_rows_of<Pair>();
    return rows;
}

QField2D laplacian(const QField2D& q) {
    require_consistent(q);
    QField2D out{q.nx, q.ny, q.dx, std::vector<double>(q.values.size())};
    const double* y = q.values.data();
    double* o = out.values.data();
    const double dd = q.dx * q.dx;
    const auto by_dd = flow::By<false>::of(dd);
    for_each_vertex(q.nx, q.ny, [&](std::size_t k, std::size_t xp, std::size_t xm,
                                    std::size_t yp, std::size_t ym) {
        const flow::IndexAt at{y, nullptr, {k, xp, xm, yp, ym}};
        o[2 * k] = flow::lap<double>(at, 0, by_dd);
        o[2 * k + 1] = flow::lap<double>(at, 1, by_dd);
    });
    return out;
}

QField2D molecular_field(const QField2D& q, const ActiveNematicParams& p) {
    require_consistent(q);
    QField2D out{q.nx, q.ny, q.dx, std::vector<double>(q.values.size())};
    const MolecularCoefficients c = molecular_coefficients(q, p);
    const double* y = q.values.data();
    double* o = out.values.data();
    const auto by_dd = flow::By<false>::of(c.dd);
    for_each_vertex(q.nx, q.ny, [&](std::size_t k, std::size_t xp, std::size_t xm,
                                    std::size_t yp, std::size_t ym) {
        const flow::Pair<double> h = flow::molecular<double>(flow::IndexAt{y, nullptr, {k, xp, xm, yp, ym}}, c, by_dd);
        o[2 * k] = h.v1;
        o[2 * k + 1] = h.v2;
    });
    return out;
}

void add_noise(QField2D& q, const ActiveNematicParams& p, NoiseState& noise) {
    if (noise.rng) add_noise_from(q, p, *noise.rng);
    if (noise.seeded) noise.seeded->add(q, p);
}

NoiseState make_noise(const ActiveNematicParams& p, std::uint64_t n_steps) {
    NoiseState noise;
    if (p.noise_amp > 0.0) {
        const std::uint64_t key =
            (p.nx * 6364136223846793005ULL) ^ (p.ny * 1442695040888963407ULL) ^ n_steps;
        noise.rng.emplace(key);
    }
    return noise;
}

NoiseState make_noise(const ActiveNematicParams& p, std::uint64_t n_steps,
                      std::optional<std::uint64_t> seed, std::uint64_t start_step) {
    if (!seed) return make_noise(p, n_steps);
    NoiseState noise;
    if (p.noise_amp > 0.0) noise.seeded.emplace(*seed, p.nx, p.ny, start_step + 1);
    return noise;
}

void dry_step(QField2D& q, const ActiveNematicParams& p, NoiseState& noise, DryWorkspace& work) {
    require_consistent(q);
    const std::size_t size = q.values.size();
    const std::size_t nx = q.nx;
    const std::size_t ny = q.ny;
    work.acc.resize(size);
    work.stage_a.resize(size);
    work.stage_b.resize(size);
    bool finite = true;

    if (size > 0) {
        const rk4::Coefficients c = rate_coefficients(q, p);
        const bool exact_inverse = has_exact_inverse(c.dd);
        const double dt = p.dt;
        // Each stage writes, component by component, its share of the final combination
        // (acc) and the next stage's input Q + c k; k itself is never stored.
        double* const qv = q.values.data();
        double* const acc = work.acc.data();
        double* const sa = work.stage_a.data();
        double* const sb = work.stage_b.data();
        const rk4::Buffers first{qv, acc, sa, 0.5 * dt};         // Q -> stage_a
        const rk4::Buffers second{qv, acc, sb, 0.5 * dt};        // stage_a -> stage_b
        const rk4::Buffers third{qv, acc, sa, dt};               // stage_b -> stage_a
        const rk4::Buffers fourth{qv, acc, nullptr, dt / 6.0};   // stage_a -> Q, in place

        // The four stages go down the grid together, each two rows behind the one before, so
        // that a row is used again while it is still in cache. Stage s takes the rows in
        // order from row s - 4 (mod nx) on: row r of stage s needs rows r-1..r+1 of stage s-1,
        // which are done by then, the wrap-around included. Every row of every stage is
        // computed once from the same inputs as in four whole-field sweeps; only the order
        // of the rows changes. The buffer reuse is safe: stage 4 overwrites Q row r (at time
        // r + 6) after its last read (stage 1 reads it for rows r-1..r+1 by time r + 4), and
        // stage 3 overwrites stage_a row r in the time step of, but after, the last stage-2
        // read of it.
        auto row_from = [nx](std::size_t position, std::size_t rows_back) {
            return (position + nx - rows_back % nx) % nx;
        };
        for (std::size_t time = 0; time < nx + 6; ++time) {
            if (time < nx) {
                stage_row<Stage::First>(qv, row_from(time, 3), nx, ny, c, exact_inverse, first);
            }
            if (time >= 2 && time - 2 < nx) {
                stage_row<Stage::Middle>(sa, row_from(time - 2, 2), nx, ny, c, exact_inverse,
                                         second);
            }
            if (time >= 4 && time - 4 < nx) {
                stage_row<Stage::Middle>(sb, row_from(time - 4, 1), nx, ny, c, exact_inverse,
                                         third);
            }
            if (time >= 6) {
                stage_row<Stage::Last>(sa, time - 6, nx, ny, c, exact_inverse, fourth);
                finite &= all_finite(qv + (time - 6) * 2 * ny, 2 * ny);
            }
        }
    }
    work.finite = finite;

    add_noise(q, p, noise);
}

void dry_step(QField2D& q, const ActiveNematicParams& p, NoiseState& noise) {
    DryWorkspace work;
    dry_step(q, p, noise, work);
}

}  // namespace kestrane
