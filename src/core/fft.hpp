// Unnormalised complex discrete Fourier transforms of any length, planned once and executed
// as often as needed.
//
// A plan transforms, in place, the axes of an array of complex numbers (one axis: a 1D
// transform; several: the multi-dimensional transform over them), repeated at every index of
// its loop axes. Axes are given as lengths and strides counted in complex numbers, so the
// same plan type serves whole 2D or 3D grids, 1D transforms along any axis of a strided
// array, and batches of interleaved or stacked fields. Plans are made with a deterministic
// strategy: two plans of the same shape give the same bits.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

struct fftw_plan_s;

namespace kestrane {

using Complex = std::complex<double>;

// Complex numbers in storage aligned for the transforms; move-only, freed on destruction.
class ComplexBuffer {
public:
    ComplexBuffer() = default;
    explicit ComplexBuffer(std::size_t n);  // zero-filled; std::bad_alloc when it cannot be had
    ComplexBuffer(ComplexBuffer&& other) noexcept;
    ComplexBuffer& operator=(ComplexBuffer&& other) noexcept;
    ComplexBuffer(const ComplexBuffer&) = delete;
    ComplexBuffer& operator=(const ComplexBuffer&) = delete;
    ~ComplexBuffer();

    Complex* data() { return data_; }
    const Complex* data() const { return data_; }
    std::size_t size() const { return size_; }
    Complex& operator[](std::size_t i) { return data_[i]; }
    const Complex& operator[](std::size_t i) const { return data_[i]; }

private:
    Complex* data_ = nullptr;
    std::size_t size_ = 0;
};

enum class FftDirection {
    Forward,  // exponent -2 pi i
    Inverse,  // exponent +2 pi i, not divided by the length
};

// One axis of an array: its length and the distance between neighbours, in complex numbers.
struct FftAxis {
    std::size_t n;
    std::ptrdiff_t stride;
};

class FftPlan {
public:
    // Transform over `axes`, repeated over `loops` (may be empty). Examples, row-major:
    //   2D transform of an nx x ny array:          axes {{nx, ny}, {ny, 1}}
    //   the same for two arrays stored one after the other: loops {{2, nx * ny}}
    //   1D transforms along y of an nx x ny x nz array:
    //                                              axes {{ny, nz}}, loops {{nx, ny * nz}, {nz, 1}}
    // Every length must be at least 1 and the strides must not be negative.
    FftPlan(std::vector<FftAxis> axes, std::vector<FftAxis> loops, FftDirection direction);
    FftPlan(FftPlan&& other) noexcept;
    FftPlan& operator=(FftPlan&& other) noexcept;
    FftPlan(const FftPlan&) = delete;
    FftPlan& operator=(const FftPlan&) = delete;
    ~FftPlan();

    // Transforms `data` in place; it must hold the whole array (a smaller buffer is an
    // internal failure). Safe to call from several threads on different buffers.
    void execute(ComplexBuffer& data) const;
    // The same on the extent() numbers from `data`, which must be aligned as a ComplexBuffer's
    // own storage is (to 64 bytes).
    void execute(Complex* data) const;

    // Number of complex numbers the array spans.
    std::size_t extent() const { return extent_; }

private:
    fftw_plan_s* plan_ = nullptr;
    std::size_t extent_ = 0;
};

// 1D transforms along the middle axis of a row-major (outer, n, inner) array, at every outer
// and inner index: any axis of a row-major grid (for an nx x ny x nz grid, x is (1, nx, ny nz),
// y is (nx, ny, nz), z is (nx ny, nz, 1)). A strided axis is transformed through a small
// contiguous block, which keeps each transform in cache whatever the stride. The blocks, and
// the rows of a contiguous axis in runs of a fixed count (when they come in whole runs), are
// shared among the pool's threads: each is transformed by the same plan whichever thread
// takes it, so the bits do not depend on the threads.
class AxisFft {
public:
    AxisFft(std::size_t outer, std::size_t n, std::size_t inner, FftDirection direction);

    // `data` must hold outer * n * inner numbers.
    void execute(ComplexBuffer& data);

private:
    std::size_t outer_;
    std::size_t n_;
    std::size_t inner_;
    std::size_t block_;  // inner indices per block; 0 when the axis is contiguous
    std::size_t run_;    // for a contiguous axis: transforms per run of the plan (outer if one)
    FftPlan plan_;
    std::vector<ComplexBuffer> scratch_;  // one block each, per run of blocks
};

// The 2D transform of `count` row-major nx x ny arrays stored one after the other: along y,
// then along x.
class Fft2d {
public:
    Fft2d(std::size_t nx, std::size_t ny, std::size_t count, FftDirection direction);
    void execute(ComplexBuffer& data);

private:
    AxisFft along_y_;
    AxisFft along_x_;
};

}  // namespace kestrane
