#include "mesher/coverage_map.hpp"

#include <algorithm>
#include <cmath>

#include "core/simd.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KESTRANE_GATHER_LOOKUP 1
#endif

namespace kestrane {

namespace {

constexpr int kSquaresPerCell = 6;
constexpr double kSquareLimit = double(1u << 26);

}  // namespace

CoverageMap::CoverageMap(const SizeField& size, double cell, double h_bulk, Vec2 lo, Vec2 hi)
    : size_(size), cell_(cell), side_(cell / kSquaresPerCell), reach_(0.85 * h_bulk) {
    const double fx0 = std::floor(lo.x / side_), fx1 = std::floor(hi.x / side_);
    const double fy0 = std::floor(lo.y / side_), fy1 = std::floor(hi.y / side_);
    if (!std::isfinite(fx0) || !std::isfinite(fx1) || !std::isfinite(fy0) || !std::isfinite(fy1)) return;
    if (!((fx1 - fx0 + 1.0) * (fy1 - fy0 + 1.0) <= kSquareLimit)) return;  // left unused
    x0_ = fx0;
    y0_ = fy0;
    nx_ = static_cast<std::int64_t>(fx1 - fx0) + 1;
    ny_ = static_cast<std::int64_t>(fy1 - fy0) + 1;
    bits_.assign(static_cast<std::size_t>(nx_ * ny_ + 63) / 64, 0);
    // One margin for the whole box, at least the one each square needs: a wider margin only
    // brings more cells into a square's checks (its floor, whether it is outside), which can
    // only hold back a mark.
    const double reach_x = std::max(std::fabs(x0_ * side_), std::fabs((x0_ + static_cast<double>(nx_)) * side_));
    const double reach_y = std::max(std::fabs(y0_ * side_), std::fabs((y0_ + static_cast<double>(ny_)) * side_));
    const double margin = 2.0 * (1e-7 * side_ + 1e-12 * (reach_x + reach_y + side_));
    const auto cells = [&](double origin, std::int64_t count, std::vector<std::int64_t>& out) {
        out.resize(static_cast<std::size_t>(2 * count));
        for (std::int64_t s = 0; s < count; ++s) {
            const double v = (origin + static_cast<double>(s)) * side_;
            out[2 * s] = static_cast<std::int64_t>(std::floor((v - margin) / cell_));
            out[2 * s + 1] = static_cast<std::int64_t>(std::floor((v + side_ + margin) / cell_));
        }
    };
    cells(x0_, nx_, cells_x_);
    cells(y0_, ny_, cells_y_);
    floor_cx0_ = cells_x_.front();
    floor_cy0_ = cells_y_.front();
    floor_width_ = cells_x_.back() - floor_cx0_ + 1;
    const std::int64_t height = cells_y_.back() - floor_cy0_ + 1;
    cell_floor_.resize(static_cast<std::size_t>(floor_width_ * height));
    for (std::int64_t cy = 0; cy < height; ++cy) {
        for (std::int64_t cx = 0; cx < floor_width_; ++cx) {
            cell_floor_[static_cast<std::size_t>(cy * floor_width_ + cx)] =
                size_.floor_in_cell(floor_cx0_ + cx, floor_cy0_ + cy);
        }
    }
}

// The least target size over the square (widened past rounding), from the size-field cells
// that any of its points can be filed under.
double CoverageMap::square_floor(std::int64_t sx, std::int64_t sy) const {
    double least = HUGE_VAL;
    for (std::int64_t cy = cells_y_[2 * sy]; cy <= cells_y_[2 * sy + 1]; ++cy) {
        for (std::int64_t cx = cells_x_[2 * sx]; cx <= cells_x_[2 * sx + 1]; ++cx) {
            least = std::min(least, cell_floor_[static_cast<std::size_t>((cy - floor_cy0_) * floor_width_ + cx - floor_cx0_)]);
        }
    }
    return least;
}

namespace {

// The square number of each candidate, or -1 off the map; in doubles, which hold every square
// number exactly (the map never has more than 2^26 squares), so that the loop runs in the
// widest vectors allowed (core/simd.hpp). Multiplying by 1 / side, rather than dividing as
// covered() does, can file a candidate a few rounding errors from a square's edge in the
// square next to it, and then it is still inside that square as add() and mark_outside()
// widen it (by 1e-7 side and more) before marking it: a candidate screened out here would
// be turned down by try_add just the same. Floating-point exceptions are
// not looked at here, and saying so (no-trapping-math) lets the rounding down and the selects
// into vectors; the values are those of the plain loop.
[[gnu::always_inline]] inline __attribute__((optimize("no-trapping-math"))) void square_numbers_loop(
    const double* __restrict xs, const double* __restrict ys, std::size_t n, double per_side,
    double x0, double y0, double nx, double ny, double* __restrict out) {
    for (std::size_t i = 0; i < n; ++i) {
        const double fx = std::floor(xs[i] * per_side) - x0;
        const double fy = std::floor(ys[i] * per_side) - y0;
        const bool on_map = (fx >= 0.0) & (fy >= 0.0) & (fx < nx) & (fy < ny);
        const double number = fy * nx + fx;
        out[i] = on_map ? number : -1.0;
    }
}

__attribute__((optimize("no-trapping-math"))) void square_numbers_portable(
    const double* xs, const double* ys, std::size_t n, double per_side, double x0, double y0, double nx,
    double ny, double* out) {
    square_numbers_loop(xs, ys, n, per_side, x0, y0, nx, ny, out);
}
KESTRANE_SIMD_TARGET("avx2") __attribute__((optimize("no-trapping-math"))) void square_numbers_avx2(
    const double* xs, const double* ys, std::size_t n, double per_side, double x0, double y0, double nx,
    double ny, double* out) {
    square_numbers_loop(xs, ys, n, per_side, x0, y0, nx, ny, out);
}
KESTRANE_SIMD_TARGET("avx512f") __attribute__((optimize("no-trapping-math"))) void square_numbers_avx512(
    const double* xs, const double* ys, std::size_t n, double per_side, double x0, double y0, double nx,
    double ny, double* out) {
    square_numbers_loop(xs, ys, n, per_side, x0, y0, nx, ny, out);
}

// The bit of each square number (-1: off the map, answered 0) into out[0 .. n). The vector
// builds fetch the words of eight or four squares at once; each answer is the plain loop's.
void look_up_portable(const double* squares, std::size_t n, const std::uint64_t* bits, std::uint8_t* out) {
    for (std::size_t i = 0; i < n; ++i) {
        const double s = squares[i];
        if (s < 0.0) {
            out[i] = 0;
            continue;
        }
        const auto k = static_cast<std::size_t>(s);
        out[i] = static_cast<std::uint8_t>((bits[k >> 6] >> (k & 63)) & 1u);
    }
}

#ifdef KESTRANE_GATHER_LOOKUP
KESTRANE_SIMD_TARGET("avx2") void look_up_avx2(const double* squares, std::size_t n, const std::uint64_t* bits,
                                               std::uint8_t* out) {
    const auto* words = reinterpret_cast<const long long*>(bits);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d s = _mm256_loadu_pd(squares + i);
        const __m256d on = _mm256_cmp_pd(s, _mm256_setzero_pd(), _CMP_GE_OQ);
        const __m128i k = _mm256_cvttpd_epi32(_mm256_and_pd(s, on));  // 0 off the map
        const __m256i w = _mm256_mask_i32gather_epi64(_mm256_setzero_si256(), words, _mm_srli_epi32(k, 6),
                                                      _mm256_castpd_si256(on), 8);
        const __m256i shift = _mm256_cvtepi32_epi64(_mm_and_si128(k, _mm_set1_epi32(63)));
        const __m256i bit = _mm256_and_si256(_mm256_srlv_epi64(w, shift), _mm256_set1_epi64x(1));
        alignas(32) std::uint64_t lanes[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), bit);
        for (int m = 0; m < 4; ++m) out[i + m] = static_cast<std::uint8_t>(lanes[m]);
    }
    look_up_portable(squares + i, n - i, bits, out + i);
}

KESTRANE_SIMD_TARGET("avx512f") void look_up_avx512(const double* squares, std::size_t n, const std::uint64_t* bits,
                                                    std::uint8_t* out) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m512d s = _mm512_loadu_pd(squares + i);
        const __mmask8 on = _mm512_cmp_pd_mask(s, _mm512_setzero_pd(), _CMP_GE_OQ);
        // The zero-masked forms throughout: GCC's plain ones start from an undefined register,
        // which its warnings take for an uninitialised value.
        const __m256i k = _mm512_maskz_cvttpd_epi32(on, s);  // 0 off the map
        const __m512i w = _mm512_mask_i32gather_epi64(_mm512_setzero_si512(), on, _mm256_srli_epi32(k, 6), bits, 8);
        const __m512i shift = _mm512_maskz_cvtepi32_epi64(0xFF, _mm256_and_si256(k, _mm256_set1_epi32(63)));
        const __m512i bit = _mm512_and_si512(_mm512_maskz_srlv_epi64(0xFF, w, shift), _mm512_set1_epi64(1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm512_maskz_cvtepi64_epi8(0xFF, bit));
    }
    look_up_portable(squares + i, n - i, bits, out + i);
}
#else
void look_up_avx2(const double* squares, std::size_t n, const std::uint64_t* bits, std::uint8_t* out) {
    look_up_portable(squares, n, bits, out);
}
void look_up_avx512(const double* squares, std::size_t n, const std::uint64_t* bits, std::uint8_t* out) {
    look_up_portable(squares, n, bits, out);
}
#endif

}  // namespace

void CoverageMap::screen(const double* xs, const double* ys, std::size_t n, std::uint8_t* out) {
    if (bits_.empty()) {
        std::fill(out, out + n, std::uint8_t{0});
        return;
    }
    squares_.resize(n);
    static const auto square_numbers =
        simd_pick(&square_numbers_avx512, &square_numbers_avx2, &square_numbers_portable);
    static const auto look_up = simd_pick(&look_up_avx512, &look_up_avx2, &look_up_portable);
    square_numbers(xs, ys, n, 1.0 / side_, x0_, y0_, static_cast<double>(nx_), static_cast<double>(ny_),
                   squares_.data());
    look_up(squares_.data(), n, bits_.data(), out);
}

void CoverageMap::mark_outside(const Outline& outline) {
    if (bits_.empty() || outline.cell() != cell_) return;
    for (std::int64_t sy = 0; sy < ny_; ++sy) {
        for (std::int64_t sx = 0; sx < nx_; ++sx) {
            bool outside = true;
            for (std::int64_t cy = cells_y_[2 * sy]; cy <= cells_y_[2 * sy + 1] && outside; ++cy) {
                for (std::int64_t cx = cells_x_[2 * sx]; cx <= cells_x_[2 * sx + 1] && outside; ++cx) {
                    outside = outline.cell_outside(cx, cy);
                }
            }
            if (!outside) continue;
            const std::size_t k = static_cast<std::size_t>(sy * nx_ + sx);
            bits_[k >> 6] |= std::uint64_t{1} << (k & 63);
        }
    }
}

void CoverageMap::add(Vec2 p) {
    if (bits_.empty() || !std::isfinite(p.x) || !std::isfinite(p.y)) return;
    const auto first = [&](double v, double origin, std::int64_t count) {
        return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(v / side_) - origin), 0, count - 1);
    };
    const std::int64_t sx0 = first(p.x - reach_, x0_, nx_), sx1 = first(p.x + reach_, x0_, nx_);
    const std::int64_t sy0 = first(p.y - reach_, y0_, ny_), sy1 = first(p.y + reach_, y0_, ny_);
    for (std::int64_t sy = sy0; sy <= sy1; ++sy) {
        const double y = (y0_ + static_cast<double>(sy)) * side_;
        for (std::int64_t sx = sx0; sx <= sx1; ++sx) {
            const std::size_t k = static_cast<std::size_t>(sy * nx_ + sx);
            if ((bits_[k >> 6] >> (k & 63)) & 1u) continue;
            const double x = (x0_ + static_cast<double>(sx)) * side_;
            const double margin = 1e-7 * side_ + 1e-12 * (std::fabs(x) + std::fabs(y) + side_);
            // Farthest corner of the widened square from p.
            const double dx = std::max(std::fabs(p.x - (x - margin)), std::fabs(p.x - (x + side_ + margin)));
            const double dy = std::max(std::fabs(p.y - (y - margin)), std::fabs(p.y - (y + side_ + margin)));
            const double far = std::sqrt(dx * dx + dy * dy);
            if (far * (1.0 + 1e-9) >= reach_) continue;  // cannot be crowded even at h_bulk
            if (far * (1.0 + 1e-9) < 0.85 * square_floor(sx, sy) * (1.0 - 1e-6)) {
                bits_[k >> 6] |= std::uint64_t{1} << (k & 63);
            }
        }
    }
}

}  // namespace kestrane
