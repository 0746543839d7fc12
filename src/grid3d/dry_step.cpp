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

// Copies a row between its periodic z neighbours (its last vertex before it, its first after
// it), so that every vertex finds them at the same offsets; `pad` holds row_len + 2 C values.
void pad_row(const double* row, std::size_t row_len, double* pad) {
    std::memcpy(pad, row + row_len - C, C * sizeof(double));
    std::memcpy(pad + C, row, row_len * sizeof(double));
    std::memcpy(pad + C + row_len, row, C * sizeof(double));
}

// Row (i, j) of one step from the whole field `old`.
void update_row(const StepKernels& kernels, const dry::StepScalars& s, const Rows& g,
                const double* old, std::size_t i, std::size_t j, double* pad, double* out,
                bool stream) {
    pad_row(old + g.at(i, j), g.row_len, pad);
    kernels.dry_row(s, pad, old + g.at(g.up(i, g.nx), j), old + g.at(g.down(i, g.nx), j),
                    old + g.at(i, g.up(j, g.ny)), old + g.at(i, g.down(j, g.ny)), out, g.nz,
                    stream);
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
        std::vector<double> pad(g.row_len + 2 * C);
        for (std::size_t k = first; k < end; ++k) {
            // Every band before this one is whole; only the last may be narrower.
            const std::size_t b = k / (band * planes);
            const std::size_t width = std::min(band, g.ny - b * band);
            const std::size_t in_band = k - b * band * planes;
            const std::size_t i = x_begin + in_band / width;
            const std::size_t j = b * band + in_band % width;
            update_row(kernels, s, g, old, i, j, pad.data(), out + g.at(i, j), stream);
        }
        if (stream) kernels.fence();
    });
}

// Two steps from `old` into `out` in one sweep, so that the field between them never goes to
// memory. Each band of rows in y walks the x planes: the first step makes plane i of the
// intermediate field for the band's rows and one row on either side (which the neighbouring
// bands make as well), into a few planes of scratch kept in cache, and the second step follows
// one plane behind. Every intermediate row is the row the single step makes, from the same
// values by the same loop, so the result is that of two single steps, bit for bit, whatever
// the bands and threads.
void two_steps(const StepKernels& kernels, const dry::StepScalars& first_s,
               const dry::StepScalars& second_s, const Rows& g, std::size_t band,
               const double* old, double* out, bool stream) {
    const std::size_t bands = (g.ny + band - 1) / band;
    const std::size_t padded = g.row_len + 2 * C;
    const std::size_t slot_len = (band + 2) * padded;
    const double ns_per_band = 2.0 * kNsPerVertex * static_cast<double>(g.nx * band * g.nz);
    parallel_for(g.nz == 0 ? 0 : bands, ns_per_band, [&](std::size_t first, std::size_t end) {
        std::vector<double> pad(padded);
        // Intermediate planes 0 and 1, which the second step needs again at the end, and a
        // ring of three for the others. Row t of a plane is row j0 - 1 + t (periodic in y) of
        // the band starting at j0, padded in z like `pad`.
        std::vector<double> scratch(5 * slot_len);
        const auto plane = [&](std::size_t i) {
            return scratch.data() + (i < 2 ? i : 2 + i % 3) * slot_len;
        };
        for (std::size_t b = first; b < end; ++b) {
            const std::size_t j0 = b * band;
            const std::size_t width = std::min(band, g.ny - j0);
            const auto first_step = [&](std::size_t i) {
                double* rows = plane(i);
                for (std::size_t t = 0; t < width + 2; ++t) {
                    const std::size_t j = (j0 + t + g.ny - 1) % g.ny;
                    double* row = rows + t * padded;
                    update_row(kernels, first_s, g, old, i, j, pad.data(), row + C, false);
                    std::memcpy(row, row + g.row_len, C * sizeof(double));
                    std::memcpy(row + C + g.row_len, row + C, C * sizeof(double));
                }
            };
            const auto second_step = [&](std::size_t i) {
                const double* rows = plane(i);
                const double* xp = plane(g.up(i, g.nx)) + C;
                const double* xm = plane(g.down(i, g.nx)) + C;
                for (std::size_t t = 1; t <= width; ++t) {
                    const double* row = rows + t * padded;
                    kernels.dry_row(second_s, row, xp + t * padded, xm + t * padded,
                                    row + padded + C, row - padded + C,
                                    out + g.at(i, j0 + t - 1), g.nz, stream);
                }
            };
            for (std::size_t i = 0; i < g.nx; ++i) {
                first_step(i);
                if (i >= 2) second_step(i - 1);
            }
            if (g.nx > 1) second_step(g.nx - 1);
            second_step(0);
        }
        if (stream) kernels.fence();
    });
}

void check_storage(const QField3D& q) {
    if (q.values.size() != checked_mul(vertex_count(q.nx, q.ny, q.nz), C)) {
        internal_failure("dry_step_3d: the field's storage does not fit its grid");
    }
}

// Every value of the new field is written, so a buffer kept from the last step serves as is.
void size_buffer(std::vector<double>& next, std::size_t n) {
    if (next.capacity() < n) reserve_large_pages(next, n);
    next.resize(n);
}

}  // namespace

void dry_step_3d(QField3D& q, const ActiveNematicParams3D& p, std::uint64_t& step) {
    std::vector<double> next;
    dry_step_3d(q, p, step, next);
}

void dry_step_3d(QField3D& q, const ActiveNematicParams3D& p, std::uint64_t& step,
                 std::vector<double>& next) {
    dry_steps_3d(q, p, step, next, 1);
}

void dry_step_3d(QField3D& q, const ActiveNematicParams3D& p, std::uint64_t& step,
                 std::vector<double>& next, const StepKernels& kernels, bool stream) {
    dry_steps_3d(q, p, step, next, 1, kernels, stream, 0);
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
                           std::vector<double>& next, std::uint64_t at_most) {
    const bool stream = stream_stores(q.values.size() * sizeof(double));
    return dry_steps_3d(q, p, step, next, at_most, widest_kernels(), stream, 0);
}

std::uint64_t dry_steps_3d(QField3D& q, const ActiveNematicParams3D& p, std::uint64_t& step,
                           std::vector<double>& next, std::uint64_t at_most,
                           const StepKernels& kernels, bool stream, std::size_t band) {
    check_storage(q);
    const Rows g{q.nx, q.ny, q.nz, q.nz * C};
    size_buffer(next, q.values.size());
    // Two steps go together only when nothing is added to the field between them, and when
    // the band is tall enough that making its edge rows twice costs little (or is all of y).
    const std::size_t pair_band = band > 0 ? std::min<std::size_t>(band, std::max<std::size_t>(g.ny, 1))
                                           : pair_band_rows(g.row_len * sizeof(double), g.ny);
    const bool pair = at_most >= 2 && !(p.noise_amp > 0.0) && g.nx > 0 && g.ny > 0 && g.nz > 0 &&
                      (band > 0 || pair_band >= 8 || pair_band == g.ny);
    if (pair) {
        const dry::StepScalars first = step_scalars(q, p, step);
        const dry::StepScalars second = step_scalars(q, p, step + 1);
        two_steps(kernels, first, second, g, pair_band, q.values.data(), next.data(), stream);
        q.values.swap(next);
        step += 2;
        return 2;
    }
    dry_update_3d(q, p, step, next, kernels, stream);
    add_noise_3d(q, step, kDryNoiseKey, p.dt, p.noise_amp);
    ++step;
    return 1;
}

}  // namespace kestrane::grid3d
