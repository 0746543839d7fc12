#include "grid2d/dynamics.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/error.hpp"
#include "core/parallel.hpp"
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

const rk4::InteriorRows& interior_rows() {
    static const rk4::InteriorRows& rows = rk4::widest_interior_rows();
    return rows;
}

// One row of one stage: y, y_p and y_m are the row of the stage input and its neighbours in
// x; b points at the row in the step's buffers. The first and last column wrap round and go
// through the one-vertex kernel with their neighbours found explicitly; the interior has its
// neighbours in place.
template <Stage S>
void stage_row(const double* row, const double* row_p, const double* row_m, std::size_t ny,
               const rk4::Coefficients& c, bool exact_inverse, const rk4::Buffers& b) {
    auto vertex = [&](std::size_t j, std::size_t jp, std::size_t jm) {
        const std::size_t t = 2 * j;
        double* const next = rk4::next_at<S>(b, t);
        if (exact_inverse) {
            rk4::stage_vertices<rk4::Pair, S, rk4::Scale::Inverse>(row + t, row_p + t, row_m + t, row + 2 * jp,
                                                    row + 2 * jm, c, b.q + t, b.acc + t, next,
                                                    b.c);
        } else {
            rk4::stage_vertices<rk4::Pair, S, rk4::Scale::Divide>(row + t, row_p + t, row_m + t, row + 2 * jp,
                                                     row + 2 * jm, c, b.q + t, b.acc + t, next,
                                                     b.c);
        }
    };
    if (ny == 1) {
        vertex(0, 0, 0);
        return;
    }
    vertex(0, 1, ny - 1);
    const int stage = S == Stage::First ? 0 : S == Stage::Middle ? 1 : 2;
    const rk4::Scale scale = !exact_inverse      ? rk4::Scale::Divide
                             : c.inv_dd == 1.0   ? rk4::Scale::Unit
                                                 : rk4::Scale::Inverse;
    interior_rows().row[stage][static_cast<int>(scale)](row, row_p, row_m, c, b, 0, ny);
    vertex(ny - 1, 0, ny - 2);
}

// Rows of Q a run reads beyond each of its edges (stage 1 of the run's first row reaches
// four rows back), and rows of each stage's output a run keeps (a ring: the last stage
// still reads a row of acc three rows after the first stage wrote it).
constexpr std::size_t kHalo = 4;
constexpr std::size_t kRing = 4;
// What one vertex of the step costs, roughly: it decides how many threads a step wakes.
constexpr double kNsPerVertex = 4.0;
// A run shorter than this spends too much of its time on the rows it makes for its edges.
constexpr std::size_t kMinRunRows = 32;

// How the rows of the grid are shared: `count` runs of consecutive rows, each made by one
// thread from start to end. A run reads kHalo old rows of Q beyond each edge, which other
// runs overwrite; they are copied beside the field before any run starts.
// The rows a run keeps start `pitch` doubles apart: a row and a few cache lines, so that rows
// of a power-of-two length do not all fall on the same cache sets and on the same addresses
// modulo 4096, where a load waits for an unrelated earlier store.
struct DryRuns {
    std::size_t nx, count, row_len, pitch;
    double* kept;     // per run: kHalo rows below, kHalo rows above
    double* scratch;  // per run: rings of acc and of the three stage outputs

    std::size_t first_row(std::size_t r) const { return r * nx / count; }
    double* below(std::size_t r) const { return kept + 2 * kHalo * pitch * r; }
    double* above(std::size_t r) const { return below(r) + kHalo * pitch; }
    double* rings(std::size_t r) const { return scratch + 4 * kRing * pitch * r; }
    static std::size_t pitch_of(std::size_t row_len) { return row_len + 24; }
};

void keep_run_edges(const DryRuns& runs, const double* q, std::size_t r) {
    const std::size_t begin = runs.first_row(r);
    const std::size_t end = runs.first_row(r + 1);
    const std::size_t bytes = runs.row_len * sizeof(double);
    for (std::size_t k = 0; k < kHalo; ++k) {
        const std::size_t below = (begin + kHalo * runs.nx - kHalo + k) % runs.nx;
        std::memcpy(runs.below(r) + k * runs.pitch, q + below * runs.row_len, bytes);
        std::memcpy(runs.above(r) + k * runs.pitch, q + (end + k) % runs.nx * runs.row_len, bytes);
    }
}

// The four stages of run r, in place over Q. The stages go down the run's rows together,
// each one row behind the one before: stage s makes row u at time u + s - 2, where u counts
// rows from kHalo before the run's first. Row u of stage s needs rows u-1..u+1 of stage s-1,
// made by then; stage s makes the kHalo - s rows beyond each edge of the run that the later
// stages need (the neighbouring run makes them too, from the same inputs). Stage 4 writes row
// u of Q after stage 1 has read it for the last time (for row u+1, two time steps before),
// and stages 2 and 3 read Q's row u before that too.
// Every row of every stage is computed from the same inputs as in four whole-field sweeps,
// so the result does not depend on the runs. Returns whether every value written is finite.
bool dry_run_rows(const DryRuns& runs, std::size_t r, double* qv, std::size_t ny,
                  const rk4::Coefficients& c, bool exact_inverse, double dt) {
    const std::size_t len = runs.row_len;
    const std::size_t pitch = runs.pitch;
    const std::size_t begin = runs.first_row(r);
    const std::size_t n = runs.first_row(r + 1) - begin;
    double* const rings = runs.rings(r);
    // Row u of acc (s = 0) or of the output of stage s (1..3).
    const auto ring = [&](std::size_t s, std::size_t u) { return rings + (s * kRing + u % kRing) * pitch; };
    // Row u of the old Q, wherever it is kept.
    const auto q_row = [&](std::size_t u) -> double* {
        if (u < kHalo) return runs.below(r) + u * pitch;
        if (u >= n + kHalo) return runs.above(r) + (u - n - kHalo) * pitch;
        return qv + (begin + u - kHalo) * len;
    };
    const double step[3] = {0.5 * dt, 0.5 * dt, dt};
    bool finite = true;
    for (std::size_t time = 0; time < n + 6; ++time) {
        // Stage 1: row time + 1 from Q.
        {
            const std::size_t u = time + 1;
            stage_row<Stage::First>(q_row(u), q_row(u + 1), q_row(u - 1), ny, c, exact_inverse,
                                    rk4::Buffers{q_row(u), ring(0, u), ring(1, u), step[0]});
        }
        for (std::size_t s = 2; s <= 3; ++s) {
            if (time + 2 < 2 * s) continue;
            const std::size_t u = time + 2 - s;
            if (u + s >= n + 2 * kHalo) continue;
            stage_row<Stage::Middle>(ring(s - 1, u), ring(s - 1, u + 1), ring(s - 1, u - 1), ny, c,
                                     exact_inverse,
                                     rk4::Buffers{q_row(u), ring(0, u), ring(s, u), step[s - 1]});
        }
        if (time >= 6) {
            const std::size_t u = time - 2;
            double* const out = q_row(u);
            stage_row<Stage::Last>(ring(3, u), ring(3, u + 1), ring(3, u - 1), ny, c, exact_inverse,
                                   rk4::Buffers{out, ring(0, u), nullptr, dt / 6.0});
            finite &= all_finite(out, len);
        }
    }
    return finite;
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

const rk4::InteriorRows& rk4::widest_interior_rows() {
    if (const InteriorRows* rows = avx512_interior_rows()) return *rows;
    if (const InteriorRows* rows = avx2_interior_rows()) return *rows;
    return portable_interior_rows();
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
    const std::size_t nx = q.nx;
    const std::size_t ny = q.ny;
    bool finite = true;

    if (nx > 0 && ny > 0) {
        const rk4::Coefficients c = rate_coefficients(q, p);
        const bool exact_inverse = has_exact_inverse(c.dd);
        const double vertex_ns = kNsPerVertex * static_cast<double>(ny);
        std::size_t count = 1;
        if (threads_worth(nx, vertex_ns) > 1) {
            count = std::clamp<std::size_t>(nx / kMinRunRows, 1, 4 * thread_limit());
        }
        const std::size_t row_len = 2 * ny;
        const std::size_t pitch = DryRuns::pitch_of(row_len);
        work.kept.resize(2 * kHalo * pitch * count);
        work.rings.resize(4 * kRing * pitch * count);
        const DryRuns runs{nx, count, row_len, pitch, work.kept.data(), work.rings.data()};
        double* const qv = q.values.data();
        for (std::size_t r = 0; r < count; ++r) keep_run_edges(runs, qv, r);
        std::vector<char> run_finite(count, 1);
        const double run_ns = vertex_ns * static_cast<double>(nx) / static_cast<double>(count);
        parallel_for(count, run_ns, [&](std::size_t first, std::size_t end) {
            for (std::size_t r = first; r < end; ++r) {
                run_finite[r] = dry_run_rows(runs, r, qv, ny, c, exact_inverse, p.dt);
            }
        });
        for (const char f : run_finite) finite &= f != 0;
    }
    work.finite = finite;

    add_noise(q, p, noise);
}

void dry_step(QField2D& q, const ActiveNematicParams& p, NoiseState& noise) {
    DryWorkspace work;
    dry_step(q, p, noise, work);
}

}  // namespace kestrane
