#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "core/error.hpp"
#include "core/large_pages.hpp"
#include "core/parallel.hpp"
#include "grid3d/dynamics.hpp"
#include "grid3d/step_kernels.hpp"

namespace kestrane::grid3d {

namespace {

constexpr std::size_t C = QField3D::kComponents;
// What one vertex of the update costs, roughly: it decides how many threads a step wakes.
constexpr double kNsPerVertex = 4.0;
// Whether the new field bypasses the cache on its way to memory. Worth it only when the old and
// the new field together do not fit in the last-level cache: the new field is not read again
// before the next step, and a store that first reads its cache line moves half as much data
// again. Fields that fit stay in cache from step to step, where ordinary stores are faster.
bool stream_stores(std::size_t field_bytes) {
    static const std::size_t cache = [] {
        const long bytes = sysconf(_SC_LEVEL3_CACHE_SIZE);
        return bytes > 0 ? static_cast<std::size_t>(bytes) : std::size_t{16} << 20;
    }();
    return field_bytes > cache / 2;
}

dry::StepScalars step_scalars(const QField3D& q, const ActiveNematicParams3D& p,
                              std::uint64_t step) {
    dry::StepScalars s{};
    s.g = p.gamma_r * p.dt;
    s.kk = p.k_r * p.gamma_r * p.dt / (q.dx * q.dx);
    s.neg_a = -p.a_eff();
    s.two_c = 2.0 * p.c_landau;
    s.six_kk = 6.0 * s.kk;
    s.has_cubic = p.b_landau != 0.0;  // NaN counts as present
    s.cubic = s.has_cubic ? s.g * (-3.0 * p.b_landau) : 0.0;
    const auto f = external_field_3d(p, static_cast<double>(step) * p.dt);
    for (std::size_t c = 0; c < C; ++c) s.gf[c] = s.g * f[c];
    return s;
}

// How many consecutive rows in y one band holds: enough that the rows of three x planes of a
// band (a row, its x neighbours, its y neighbours) stay within about a megabyte, half of a
// typical second-level cache, so that each row comes from memory or the shared cache once.
std::size_t band_rows(std::size_t row_bytes, std::size_t ny) {
    constexpr std::size_t kBandBytes = std::size_t{1} << 20;
    const std::size_t fit = kBandBytes / (4 * std::max<std::size_t>(row_bytes, 1));
    return std::clamp<std::size_t>(fit > 2 ? fit - 2 : 1, 1, std::max<std::size_t>(ny, 1));
}

// The same for two steps in one sweep: the band's rows of three x planes of the old field and
// of three planes of the intermediate one, each with a row or two more on either side.
std::size_t pair_band_rows(std::size_t row_bytes, std::size_t ny) {
    constexpr std::size_t kBandBytes = std::size_t{1} << 20;
    const std::size_t fit = kBandBytes / (6 * std::max<std::size_t>(row_bytes, 1));
    return std::clamp<std::size_t>(fit > 3 ? fit - 3 : 1, 1, std::max<std::size_t>(ny, 1));
}

// The grid of a step and the row (i, j) of nz vertices, C values each, in x-major order.
struct Rows {
    std::size_t nx, ny, nz, row_len;

    std::size_t at(std::size_t i, std::size_t j) const { return (i * ny + j) * row_len; }
    std::size_t up(std::size_t i, std::size_t n) const { return i + 1 == n ? 0 : i + 1; }
    std::size_t down(std::size_t i, std::size_t n) const { return i == 0 ? n - 1 : i - 1; }
};

// Every value a step reads from the buffer was written first, so a buffer kept from the last
// step serves as is.
void size_buffer(std::vector<double>& next, std::size_t n) {
    if (next.capacity() < n) reserve_large_pages(next, n);
    next.resize(n);
}

// Row (i, j) of one step from the whole field `old`; the row's own ends are each other's z
// neighbours.
void update_row(const StepKernels& kernels, const dry::StepScalars& s, const Rows& g,
                const double* old, std::size_t i, std::size_t j, double* out, bool stream) {
    const double* row = old + g.at(i, j);
    kernels.dry_row(s, row, row + g.row_len - C, row, old + g.at(g.up(i, g.nx), j),
                    old + g.at(g.down(i, g.nx), j), old + g.at(i, g.up(j, g.ny)),
                    old + g.at(i, g.down(j, g.ny)), out, g.nz, stream);
}

// One step from `old` into `out`. Rows (i, j) are independent: every value depends only on the
// old field, so the result is the same however the rows are shared among threads, and in
// whatever order they are visited. They are visited band by band (a band: `band` consecutive
// j, every i), so that the x neighbours of a row were read, and are still cached, one plane of
// the band ago.
// Only the x planes [x_begin, x_end) are made; the rest of `out` is left as it is.
void one_step(const StepKernels& kernels, const dry::StepScalars& s, const Rows& g,
              const double* old, double* out, bool stream, std::size_t x_begin, std::size_t x_end) {
    const std::size_t planes = x_end - x_begin;
    const std::size_t rows = g.nz == 0 ? 0 : planes * g.ny;
    const std::size_t band = band_rows(g.row_len * sizeof(double), g.ny);
    parallel_for(rows, kNsPerVertex * static_cast<double>(g.nz), [&](std::size_t first, std::size_t end) {
        for (std::size_t k = first; k < end; ++k) {
            // Every band before this one is whole; only the last may be narrower.
            const std::size_t b = k / (band * planes);
            const std::size_t width = std::min(band, g.ny - b * band);
            const std::size_t in_band = k - b * band * planes;
            const std::size_t i = x_begin + in_band / width;
            const std::size_t j = b * band + in_band % width;
            update_row(kernels, s, g, old, i, j, out + g.at(i, j), stream);
        }
        if (stream) kernels.fence();
    });
}

// How the bands of a sweep in place are shared: `count` runs of consecutive bands, each walked
// in order by one thread, and the old rows kept beside the field while the sweep writes over
// it. A band reads `halo` old rows beyond each of its edges (one a step). For every run: the
// halo rows below it and above it (which other runs write), copied before any run starts, and
// two carries used in turn, by which a band hands the old values of its top halo rows to the
// next band of its run before it overwrites them. Each holds halo rows of every x plane.
struct Runs {
    std::size_t band, bands, count, halo;
    std::size_t row_len, nx;
    double* kept;

    std::size_t first_band(std::size_t c) const { return c * bands / count; }
    std::size_t rows_len() const { return halo * nx * row_len; }
    double* below(std::size_t c) const { return kept + 4 * c * rows_len(); }
    double* above(std::size_t c) const { return below(c) + rows_len(); }
    double* carry(std::size_t c, std::size_t b) const { return below(c) + (2 + b % 2) * rows_len(); }
    // Row k (below halo) of plane i of such a set of rows.
    double* row(double* rows, std::size_t i, std::size_t k) const { return rows + (halo * i + k) * row_len; }
};

void keep_run_edges(const Rows& g, const Runs& runs, const double* field, std::size_t c) {
    const std::size_t j_begin = runs.first_band(c) * runs.band;
    const std::size_t j_end = std::min(runs.first_band(c + 1) * runs.band, g.ny);
    const std::size_t bytes = g.row_len * sizeof(double);
    for (std::size_t i = 0; i < g.nx; ++i) {
        for (std::size_t k = 0; k < runs.halo; ++k) {
            const std::size_t below = (j_begin + runs.halo * g.ny - runs.halo + k) % g.ny;
            std::memcpy(runs.row(runs.below(c), i, k), field + g.at(i, below), bytes);
            std::memcpy(runs.row(runs.above(c), i, k), field + g.at(i, (j_end + k) % g.ny), bytes);
        }
    }
}

// The steps of a sweep in place (one or two) over the bands of run c, in order (see
// steps_in_place). `scratch` holds five planes of band + 2 rows.
void sweep_run(const StepKernels& kernels, const std::vector<dry::StepScalars>& steps,
               const Rows& g, const Runs& runs, std::size_t c, double* field, double* scratch) {
    const std::size_t slot_len = (runs.band + 2) * g.row_len;
    const long extra = static_cast<long>(steps.size()) - 1;  // rows made beyond each edge
    // Planes 0 and 1, which are needed again at the end, and a ring of three for the others.
    // Row t of a plane is row j0 + t (periodic in y) of the band starting at j0, from
    // t = -extra.
    const auto plane_row = [&](std::size_t i, long t) {
        return scratch + (i < 2 ? i : 2 + i % 3) * slot_len + static_cast<std::size_t>(t + extra) * g.row_len;
    };
    const auto last = [&](const double* row) { return row + g.row_len - C; };
    const std::size_t j_end = std::min(runs.first_band(c + 1) * runs.band, g.ny);
    const long halo = static_cast<long>(runs.halo);
    for (std::size_t b = runs.first_band(c); b < runs.first_band(c + 1); ++b) {
        const std::size_t j0 = b * runs.band;
        const long width = static_cast<long>(std::min(runs.band, g.ny - j0));
        // Old row j0 + t (t from -halo to width + halo - 1) of plane i, wherever it is kept.
        const auto old_row = [&](std::size_t i, long t) -> const double* {
            if (t < 0) {
                double* rows = b == runs.first_band(c) ? runs.below(c) : runs.carry(c, b + 1);
                return runs.row(rows, i, static_cast<std::size_t>(t + halo));
            }
            const std::size_t j = j0 + static_cast<std::size_t>(t);
            return j < j_end ? field + g.at(i, j) : runs.row(runs.above(c), i, j - j_end);
        };
        // The first step's plane i, into scratch.
        const auto make = [&](std::size_t i) {
            for (long t = -extra; t < width + extra; ++t) {
                const double* row = old_row(i, t);
                kernels.dry_row(steps[0], row, last(row), row, old_row(g.up(i, g.nx), t),
                                old_row(g.down(i, g.nx), t), old_row(i, t + 1), old_row(i, t - 1),
                                plane_row(i, t), g.nz, false);
            }
        };
        // The band's rows of plane i of the new field, over the old ones: the first step's
        // rows as they are, or the second step from them.
        const bool carries = b + 1 < runs.first_band(c + 1);
        const auto finish = [&](std::size_t i) {
            if (carries) {
                for (std::size_t k = 0; k < runs.halo; ++k) {
                    std::memcpy(runs.row(runs.carry(c, b), i, k), old_row(i, width - halo + static_cast<long>(k)),
                                g.row_len * sizeof(double));
                }
            }
            for (long t = 0; t < width; ++t) {
                double* out = field + g.at(i, j0 + static_cast<std::size_t>(t));
                const double* row = plane_row(i, t);
                if (steps.size() == 1) {
                    std::memcpy(out, row, g.row_len * sizeof(double));
                } else {
                    kernels.dry_row(steps[1], row, last(row), row, plane_row(g.up(i, g.nx), t),
                                    plane_row(g.down(i, g.nx), t), plane_row(i, t + 1),
                                    plane_row(i, t - 1), out, g.nz, false);
                }
            }
        };
        for (std::size_t i = 0; i < g.nx; ++i) {
            make(i);
            if (i >= 2) finish(i - 1);
        }
        if (g.nx > 1) finish(g.nx - 1);
        finish(0);
    }
}

// One or two steps (one set of scalars each) over `field` in one sweep, in place: the new
// field needs no second array (no fresh pages, and no line of it read from memory only to be
// overwritten), and with two steps the field between them never goes to memory. Each band of
// rows in y walks the x planes: the first step makes plane i for the band's rows (and, when
// a second step follows, one row on either side, which the neighbouring bands make as well)
// into a few planes of scratch kept in cache; one plane behind, the band's rows of the new
// field are written over the old ones, once the first step has read them for the last time
// (plane 0 last of all, after plane nx-1 has taken it as its neighbour). The old rows beyond a
// band's edges come from where `Runs` keeps them. Every value is the one a single step makes,
// from the same values by the same loop, so the result is that of single steps, bit for bit,
// whatever the bands, runs and threads. `kept` is resized to hold the rows kept.
void steps_in_place(const StepKernels& kernels, const std::vector<dry::StepScalars>& steps,
                    const Rows& g, std::size_t band, double* field, std::vector<double>& kept) {
    const std::size_t bands = (g.ny + band - 1) / band;
    Runs runs{band, bands, std::min(thread_limit(), bands), steps.size(), g.row_len, g.nx, nullptr};
    size_buffer(kept, 4 * runs.count * runs.rows_len());
    runs.kept = kept.data();
    parallel_for(runs.count, static_cast<double>(2 * runs.rows_len()), [&](std::size_t first, std::size_t end) {
        for (std::size_t c = first; c < end; ++c) keep_run_edges(g, runs, field, c);
    });
    const double ns_per_run = static_cast<double>(steps.size()) * kNsPerVertex *
                              static_cast<double>(g.nx * g.ny * g.nz) / static_cast<double>(runs.count);
    parallel_for(runs.count, ns_per_run, [&](std::size_t first, std::size_t end) {
        std::vector<double> scratch(5 * (band + 2) * g.row_len);
        for (std::size_t c = first; c < end; ++c) {
            sweep_run(kernels, steps, g, runs, c, field, scratch.data());
        }
    });
}

void check_storage(const QField3D& q) {
    if (q.values.size() != checked_mul(vertex_count(q.nx, q.ny, q.nz), C)) {
        internal_failure("dry_step_3d: the field's storage does not fit its grid");
    }
}

}  // namespace

void dry_step_3d(QField3D& q, const ActiveNematicParams3D& p, std::uint64_t& step) {
    std::vector<double> next;
    dry_step_3d(q, p, step, next);
}

void dry_step_3d(QField3D& q, const ActiveNematicParams3D& p, std::uint64_t& step,
                 std::vector<double>& next) {
    const bool stream = stream_stores(q.values.size() * sizeof(double));
    dry_step_3d(q, p, step, next, widest_kernels(), stream);
}

void dry_step_3d(QField3D& q, const ActiveNematicParams3D& p, std::uint64_t& step,
                 std::vector<double>& next, const StepKernels& kernels, bool stream) {
    dry_update_3d(q, p, step, next, kernels, stream);
    add_noise_3d(q, step, kDryNoiseKey, p.dt, p.noise_amp);
    ++step;
}

void dry_update_3d(QField3D& q, const ActiveNematicParams3D& p, std::uint64_t step,
                   std::vector<double>& next, const StepKernels& kernels, bool stream) {
    dry_update_planes_3d(q, p, step, next, 0, q.nx, kernels, stream);
    q.values.swap(next);
}

void dry_update_planes_3d(const QField3D& q, const ActiveNematicParams3D& p, std::uint64_t step,
                          std::vector<double>& next, std::size_t x_begin, std::size_t x_end) {
    const bool stream = stream_stores(q.values.size() * sizeof(double));
    dry_update_planes_3d(q, p, step, next, x_begin, x_end, widest_kernels(), stream);
}

void dry_update_planes_3d(const QField3D& q, const ActiveNematicParams3D& p, std::uint64_t step,
                          std::vector<double>& next, std::size_t x_begin, std::size_t x_end,
                          const StepKernels& kernels, bool stream) {
    check_storage(q);
    if (x_begin > x_end || x_end > q.nx) internal_failure("dry_update_planes_3d: planes outside the grid");
    const Rows g{q.nx, q.ny, q.nz, q.nz * C};
    size_buffer(next, q.values.size());
    one_step(kernels, step_scalars(q, p, step), g, q.values.data(), next.data(), stream, x_begin, x_end);
}

std::uint64_t dry_steps_3d(QField3D& q, const ActiveNematicParams3D& p, std::uint64_t& step,
                           std::vector<double>& next, std::uint64_t at_most, std::uint64_t key) {
    return dry_steps_3d(q, p, step, next, at_most, widest_kernels(), 0, key);
}

std::uint64_t dry_steps_3d(QField3D& q, const ActiveNematicParams3D& p, std::uint64_t& step,
                           std::vector<double>& next, std::uint64_t at_most,
                           const StepKernels& kernels, std::size_t band, std::uint64_t key) {
    check_storage(q);
    const Rows g{q.nx, q.ny, q.nz, q.nz * C};
    if (g.nx == 0 || g.ny == 0 || g.nz == 0) {
        ++step;
        return 1;
    }
    const std::size_t row_bytes = g.row_len * sizeof(double);
    const auto rows = [&](std::size_t automatic) { return band > 0 ? std::min(band, g.ny) : automatic; };
    // Two steps go together only when nothing is added to the field between them, and when
    // the band is tall enough that making its edge rows twice costs little (or is all of y).
    const std::size_t pair_band = rows(pair_band_rows(row_bytes, g.ny));
    const bool pair = at_most >= 2 && !(p.noise_amp > 0.0) &&
                      (band > 0 || pair_band >= 8 || pair_band == g.ny);
    if (pair) {
        const std::vector<dry::StepScalars> steps{step_scalars(q, p, step), step_scalars(q, p, step + 1)};
        steps_in_place(kernels, steps, g, pair_band, q.values.data(), next);
        step += 2;
        return 2;
    }
    // A single step in place shares its bands among the threads; with fewer bands than
    // threads it is taken into a second field, row by row among all of them.
    const std::size_t single_band = rows(band_rows(row_bytes, g.ny));
    if (band > 0 || (g.ny + single_band - 1) / single_band >= thread_limit()) {
        steps_in_place(kernels, {step_scalars(q, p, step)}, g, single_band, q.values.data(), next);
    } else {
        dry_update_3d(q, p, step, next, kernels, stream_stores(q.values.size() * sizeof(double)));
    }
    add_noise_3d(q, step, key, p.dt, p.noise_amp);
    ++step;
    return 1;
}

}  // namespace kestrane::grid3d
