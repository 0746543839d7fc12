#include "core/fft.hpp"

#include <fftw3.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>

#include "core/error.hpp"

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
        if (a.n == 0 || a.stride < 0) internal_failure("FFT axes need a length >= 1 and a stride >= 0");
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
    // The estimating planner only looks at the array's address and alignment; a buffer of
    // the plan's extent makes every later execute on a ComplexBuffer valid.
    ComplexBuffer probe(extent_);
    auto* data = reinterpret_cast<fftw_complex*>(probe.data());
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

FftPlan axis_plan(std::size_t outer, std::size_t n, std::size_t inner, FftDirection direction) {
    const auto len = static_cast<std::ptrdiff_t>(n);
    if (inner == 1) return FftPlan({{n, 1}}, {{outer, len}}, direction);
    return FftPlan({{n, 1}}, {{std::min(inner, axis_block), len}}, direction);
}

}  // namespace

AxisFft::AxisFft(std::size_t outer, std::size_t n, std::size_t inner, FftDirection direction)
    : outer_(outer),
      n_(n),
      inner_(inner),
      block_(inner == 1 ? 0 : std::min(inner, axis_block)),
      plan_(axis_plan(outer, n, inner, direction)) {
    if (block_ > 0) scratch_ = ComplexBuffer(checked_mul(block_, n));
}

void AxisFft::execute(ComplexBuffer& data) {
    if (data.size() < checked_mul(checked_mul(outer_, n_), inner_)) {
        internal_failure("FFT buffer smaller than the planned array");
    }
    if (block_ == 0) {
        plan_.execute(data);
        return;
    }
    Complex* d = data.data();
    Complex* s = scratch_.data();
    for (std::size_t o = 0; o < outer_; ++o) {
        Complex* base = d + o * n_ * inner_;
        for (std::size_t i0 = 0; i0 < inner_; i0 += block_) {
            const std::size_t width = std::min(block_, inner_ - i0);
            for (std::size_t a = 0; a < n_; ++a) {
                const Complex* from = base + a * inner_ + i0;
                for (std::size_t b = 0; b < width; ++b) s[b * n_ + a] = from[b];
                for (std::size_t b = width; b < block_; ++b) s[b * n_ + a] = Complex(0.0, 0.0);
            }
            plan_.execute(scratch_);
            for (std::size_t a = 0; a < n_; ++a) {
                Complex* to = base + a * inner_ + i0;
                for (std::size_t b = 0; b < width; ++b) to[b] = s[b * n_ + a];
            }
        }
    }
}

Fft2d::Fft2d(std::size_t nx, std::size_t ny, std::size_t count, FftDirection direction)
    : along_y_(checked_mul(count, nx), ny, 1, direction), along_x_(count, nx, ny, direction) {}

void Fft2d::execute(ComplexBuffer& data) {
    along_y_.execute(data);
    along_x_.execute(data);
}

}  // namespace kestrane
