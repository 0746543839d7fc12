#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "core/error.hpp"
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
                   std::vector<double>& next) {
    const bool stream = stream_stores(q.values.size() * sizeof(double));
    dry_update_3d(q, p, step, next, widest_kernels(), stream);
}

void dry_update_3d(QField3D& q, const ActiveNematicParams3D& p, std::uint64_t step,
                   std::vector<double>& next, const StepKernels& kernels, bool stream) {
    const std::size_t nx = q.nx, ny = q.ny, nz = q.nz;
    if (q.values.size() != checked_mul(vertex_count(nx, ny, nz), C)) {
        internal_failure("dry_step_3d: the field's storage does not fit its grid");
    }
    const dry::StepScalars s = step_scalars(q, p, step);

    // Every value of `next` is written below, so a buffer kept from the last step serves as is.
    next.resize(q.values.size());
    const double* old = q.values.data();
    double* out = next.data();
    const std::size_t rows = nz == 0 ? 0 : nx * ny;
    const std::size_t row_len = nz * C;
    const std::size_t band = band_rows(row_len * sizeof(double), ny);
    // Rows (i, j) are independent: every value depends only on the old field, so the result
    // is the same however the rows are shared among threads, and in whatever order they are
    // visited. They are visited band by band (a band: `band` consecutive j, every i), so that
    // the x neighbours of a row were read, and are still cached, one plane of the band ago.
    const auto rows_from = [&](std::size_t first, std::size_t end) {
        // The row with its periodic z neighbours at both ends, so that every vertex finds
        // them at the same offsets.
        std::vector<double> pad(row_len + 2 * C);
        for (std::size_t k = first; k < end; ++k) {
            // Every band before this one is whole; only the last may be narrower.
            const std::size_t b = k / (band * nx);
            const std::size_t width = std::min(band, ny - b * band);
            const std::size_t in_band = k - b * band * nx;
            const std::size_t i = in_band / width;
            const std::size_t j = b * band + in_band % width;
            const std::size_t r = i * ny + j;
            const std::size_t ip = i + 1 == nx ? 0 : i + 1, im = i == 0 ? nx - 1 : i - 1;
            const std::size_t jp = j + 1 == ny ? 0 : j + 1, jm = j == 0 ? ny - 1 : j - 1;
            const double* row = old + r * row_len;
            std::memcpy(pad.data(), row + row_len - C, C * sizeof(double));
            std::memcpy(pad.data() + C, row, row_len * sizeof(double));
            std::memcpy(pad.data() + C + row_len, row, C * sizeof(double));
            kernels.dry_row(s, pad.data(), old + (ip * ny + j) * row_len, old + (im * ny + j) * row_len,
                       old + (i * ny + jp) * row_len, old + (i * ny + jm) * row_len,
                       out + r * row_len, nz, stream);
        }
        if (stream) kernels.fence();
    };
    parallel_for(rows, kNsPerVertex * static_cast<double>(nz), rows_from);
    q.values.swap(next);
}

}  // namespace kestrane::grid3d
