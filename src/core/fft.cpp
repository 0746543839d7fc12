#include "core/fft.hpp"

#include <fftw3.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "core/error.hpp"
#include "core/parallel.hpp"

namespace kestrane {

namespace {

// The planner keeps global state: making and destroying plans must not overlap.
std::mutex& planner_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<fftw_iodim64> iodims(const std::vector<FftAxis>& axes) {
    std::vector<fftw_iodim64> dims;
    dims.reserve(axes.size());
    for (const FftAxis& a : axes) {
        if (a.n == 0 || a.stride < 0) {
            internal_failure("FFT axes need a length >= 1 and a stride >= 0");
        }
        dims.push_back({static_cast<std::ptrdiff_t>(a.n), a.stride, a.stride});
    }
    return dims;
}

std::size_t span(const std::vector<FftAxis>& axes, std::size_t extent) {
    for (const FftAxis& a : axes) {
        extent = checked_mul(a.n - 1, static_cast<std::size_t>(a.stride)) + extent;
    }
    return extent;
}

}  // namespace

ComplexBuffer::ComplexBuffer(std::size_t n) : size_(n) {
    if (n == 0) return;
    data_ = static_cast<Complex*>(fftw_malloc(checked_mul(n, sizeof(Complex))));
    if (data_ == nullptr) throw std::bad_alloc();
    for (std::size_t i = 0; i < n; ++i) data_[i] = Complex(0.0, 0.0);
}

ComplexBuffer::ComplexBuffer(ComplexBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

ComplexBuffer& ComplexBuffer::operator=(ComplexBuffer&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
}

ComplexBuffer::~ComplexBuffer() {
    if (data_ != nullptr) fftw_free(data_);
}

FftPlan::FftPlan(std::vector<FftAxis> axes, std::vector<FftAxis> loops, FftDirection direction) {
    if (axes.empty()) internal_failure("an FFT plan needs at least one axis");
    const std::vector<fftw_iodim64> dims = iodims(axes);
    const std::vector<fftw_iodim64> howmany = iodims(loops);
    extent_ = span(loops, span(axes, 1));
    // The estimating planner only looks at the array's address and alignment, never at its
    // contents; an aligned block of the plan's extent makes every later execute on a
    // ComplexBuffer valid. It is left uninitialised: nothing reads it.
    std::unique_ptr<void, void (*)(void*)> probe(
        fftw_malloc(checked_mul(extent_, sizeof(Complex))), &fftw_free);
    if (probe == nullptr) throw std::bad_alloc();
    auto* data = static_cast<fftw_complex*>(probe.get());
    const int sign = direction == FftDirection::Forward ? FFTW_FORWARD : FFTW_BACKWARD;
    std::lock_guard<std::mutex> lock(planner_mutex());
    plan_ = fftw_plan_guru64_dft(static_cast<int>(dims.size()), dims.data(),
                                 static_cast<int>(howmany.size()), howmany.data(), data, data,
                                 sign, FFTW_ESTIMATE);
    if (plan_ == nullptr) internal_failure("the FFT library could not plan this transform");
}

FftPlan::FftPlan(FftPlan&& other) noexcept
    : plan_(std::exchange(other.plan_, nullptr)), extent_(std::exchange(other.extent_, 0)) {}

FftPlan& FftPlan::operator=(FftPlan&& other) noexcept {
    std::swap(plan_, other.plan_);
    std::swap(extent_, other.extent_);
    return *this;
}

FftPlan::~FftPlan() {
    if (plan_ == nullptr) return;
    std::lock_guard<std::mutex> lock(planner_mutex());
    fftw_destroy_plan(plan_);
}

void FftPlan::execute(Complex* data) const {
    if (plan_ == nullptr) internal_failure("FFT plan used after it was moved from");
    auto* p = reinterpret_cast<fftw_complex*>(data);
    fftw_execute_dft(plan_, p, p);
}

void FftPlan::execute(ComplexBuffer& data) const {
    if (plan_ == nullptr) internal_failure("FFT plan used after it was moved from");
    if (data.size() < extent_) internal_failure("FFT buffer smaller than the planned array");
    auto* p = reinterpret_cast<fftw_complex*>(data.data());
    fftw_execute_dft(plan_, p, p);
}

namespace {

// Inner indices gathered per block of a strided axis: a few cache lines per element of the
// axis, and a block of transforms that stays in cache.
constexpr std::size_t axis_block = 16;
// What one element of a block's transforms costs, roughly (gathered, transformed, put back):
// it decides how many threads the blocks are shared among.
constexpr double kNsPerBlockElement = 4.0;

// Distance between the transforms of a block: one cache line more than the length, so that
// the block's rows do not all fall into the same cache sets when the length is a power of two.
std::size_t block_pitch(std::size_t n) { return n + 4; }

// Transforms of a contiguous axis per run of its plan, when they come in whole runs of
// kAxisRun: the pool shares the runs. The transform library takes a batch of transforms in
// even groups, so a run of an even count gives the bits of one batch of all of them (the
// tests check this); other counts keep one plan for the lot. A run starts
// 16 kAxisRun n bytes after the last, which keeps the 64-byte alignment of the buffer.
constexpr std::size_t kAxisRun = 16;

std::size_t contiguous_run(std::size_t outer) {
    return outer % kAxisRun == 0 && outer >= 2 * kAxisRun ? kAxisRun : outer;
}

FftPlan axis_plan(std::size_t outer, std::size_t n, std::size_t inner, FftDirection direction) {
    if (inner == 1) {
        return FftPlan({{n, 1}}, {{contiguous_run(outer), static_cast<std::ptrdiff_t>(n)}}, direction);
    }
    return FftPlan({{n, 1}},
                   {{std::min(inner, axis_block), static_cast<std::ptrdiff_t>(block_pitch(n))}},
                   direction);
}

}  // namespace

AxisFft::AxisFft(std::size_t outer, std::size_t n, std::size_t inner, FftDirection direction)
    : outer_(outer),
      n_(n),
      inner_(inner),
      block_(inner == 1 ? 0 : std::min(inner, axis_block)),
      run_(inner == 1 ? contiguous_run(outer) : 0),
      plan_(axis_plan(outer, n, inner, direction)) {
    if (block_ > 0) scratch_.emplace_back(checked_mul(block_, block_pitch(n)));
}

void AxisFft::execute(ComplexBuffer& data) {
    if (data.size() < checked_mul(checked_mul(outer_, n_), inner_)) {
        internal_failure("FFT buffer smaller than the planned array");
    }
    if (block_ == 0) {
        if (run_ == outer_ || n_ == 0) {
            plan_.execute(data);
            return;
        }
        Complex* d = data.data();
        parallel_for(outer_ / run_, kNsPerBlockElement * static_cast<double>(run_ * n_),
                     [&](std::size_t first, std::size_t end) {
                         for (std::size_t r = first; r < end; ++r) plan_.execute(d + r * run_ * n_);
                     });
        return;
    }
    // Plain doubles: a complex number is two of them, and copies of pairs of doubles
    // vectorise where copies of complex objects may not.
    double* d = reinterpret_cast<double*>(data.data());
    const std::size_t pitch = 2 * block_pitch(n_);
    const std::size_t row = 2 * inner_;
    const std::size_t per_outer = (inner_ + block_ - 1) / block_;
    const std::size_t blocks = outer_ * per_outer;
    const double block_ns = kNsPerBlockElement * static_cast<double>(block_ * n_);
    const std::size_t runs = std::min(blocks, 4 * threads_worth(blocks, block_ns));
    while (scratch_.size() < runs) scratch_.emplace_back(scratch_.front().size());
    const double run_ns = block_ns * static_cast<double>(blocks) / static_cast<double>(runs);
    parallel_for(runs, run_ns, [&](std::size_t first, std::size_t end) {
        for (std::size_t r = first; r < end; ++r) {
            ComplexBuffer& scratch = scratch_[r];
            double* s = reinterpret_cast<double*>(scratch.data());
            for (std::size_t k = r * blocks / runs; k < (r + 1) * blocks / runs; ++k) {
                double* base = d + (k / per_outer) * n_ * row;
                const std::size_t i0 = (k % per_outer) * block_;
                const std::size_t width = std::min(block_, inner_ - i0);
                for (std::size_t a = 0; a < n_; ++a) {
                    const double* from = base + a * row + 2 * i0;
                    for (std::size_t b = 0; b < width; ++b) {
                        s[b * pitch + 2 * a] = from[2 * b];
                        s[b * pitch + 2 * a + 1] = from[2 * b + 1];
                    }
                }
                for (std::size_t b = width; b < block_; ++b) {
                    std::fill(s + b * pitch, s + b * pitch + 2 * n_, 0.0);
                }
                plan_.execute(scratch);
                for (std::size_t a = 0; a < n_; ++a) {
                    double* to = base + a * row + 2 * i0;
                    for (std::size_t b = 0; b < width; ++b) {
                        to[2 * b] = s[b * pitch + 2 * a];
                        to[2 * b + 1] = s[b * pitch + 2 * a + 1];
                    }
                }
            }
        }
    });
}

Fft2d::Fft2d(std::size_t nx, std::size_t ny, std::size_t count, FftDirection direction)
    : along_y_(checked_mul(count, nx), ny, 1, direction), along_x_(count, nx, ny, direction) {}

void Fft2d::execute(ComplexBuffer& data) {
    along_y_.execute(data);
    along_x_.execute(data);
}

}  // namespace kestrane
