// The FFT wrapper against a direct discrete Fourier sum: lengths that are not powers of two,
// multi-dimensional plans, batches, and 1D transforms along every axis of a 3D array.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/error.hpp"
#include "core/fft.hpp"

namespace kestrane {
namespace {

// The row-major (d0, d1, d2) array's DFT along `axis` (sign -1 forward, +1 inverse).
std::vector<Complex> dft_along(const std::vector<Complex>& x, const std::size_t dims[3], int axis,
                               int sign) {
    // For axis a, stride[a] is the gap between neighbours along that axis in row-major order, so
    // dims {5, 6, 7} give strides {42, 7, 1}. The sum is left unscaled in both directions.
    std::vector<Complex> out(x.size());
    const std::size_t stride[3] = {dims[1] * dims[2], dims[2], 1};
    const std::size_t n = dims[axis];
    for (std::size_t i = 0; i < x.size(); ++i) {
        // pos is the element's index along the axis, and base is the element at position 0 of the
        // same line. For axis 1 of {5, 6, 7} with i = 50 = (1, 1, 1): pos = (50 / 7) % 6 = 1 and
        // base = 50 - 7 = 43.
        const std::size_t pos = (i / stride[axis]) % n;
        const std::size_t base = i - pos * stride[axis];
        Complex sum(0.0, 0.0);
        for (std::size_t m = 0; m < n; ++m) {
            // Reducing pos * m modulo n gives the same root of unity but keeps the angle below 2π
            // in magnitude, however large pos * m grows.
            const double angle = sign * 2.0 * M_PI * double(pos * m % n) / double(n);
            sum += x[base + m * stride[axis]] * Complex(std::cos(angle), std::sin(angle));
        }
        out[i] = sum;
    }
    return out;
}

// Both parts vary from element to element, and the imaginary part has a quadratic phase, so the
// input is not a single mode and an error in any bin shows.
std::vector<Complex> sample(std::size_t size) {
    std::vector<Complex> x(size);
    for (std::size_t i = 0; i < size; ++i) {
        x[i] = Complex(std::sin(0.7 * double(i) + 0.3), std::cos(1.3 * double(i) * double(i)));
    }
    return x;
}

ComplexBuffer buffer_of(const std::vector<Complex>& x) {
    ComplexBuffer b(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) b[i] = x[i];
    return b;
}

// The buffer may be longer than the reference, and only the reference's length is compared. The
// tolerance is absolute.
void expect_near(const ComplexBuffer& got, const std::vector<Complex>& want) {
    ASSERT_GE(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(got[i].real(), want[i].real(), 1e-11) << i;
        EXPECT_NEAR(got[i].imag(), want[i].imag(), 1e-11) << i;
    }
}

// The axis splits the array into outer × n × inner: axis 0 gives (1, 5, 42), axis 1 gives (5, 6,
// 7) and axis 2 gives (30, 7, 1). Forward uses sign -1 and inverse uses +1.
TEST(Fft, EveryAxisOfA3dArrayMatchesTheDirectSum) {
    const std::size_t dims[3] = {5, 6, 7};
    const std::vector<Complex> x = sample(5 * 6 * 7);
    for (int axis = 0; axis < 3; ++axis) {
        std::size_t outer = 1, inner = 1;
        for (int a = 0; a < axis; ++a) outer *= dims[a];
        for (int a = axis + 1; a < 3; ++a) inner *= dims[a];
        for (FftDirection dir : {FftDirection::Forward, FftDirection::Inverse}) {
            AxisFft fft(outer, dims[axis], inner, dir);
            ComplexBuffer b = buffer_of(x);
            fft.execute(b);
            expect_near(b, dft_along(x, dims, axis, dir == FftDirection::Forward ? -1 : 1));
        }
    }
}

// With outer 1, an axis of 9 and inner 37, neighbouring elements along the transformed axis lie 37
// apart.
TEST(Fft, StridedAxisWiderThanOneBlock) {
    const std::size_t dims[3] = {1, 9, 37};  // 37 inner indices: two whole blocks and a part
    const std::vector<Complex> x = sample(9 * 37);
    AxisFft fft(1, 9, 37, FftDirection::Forward);
    ComplexBuffer b = buffer_of(x);
    fft.execute(b);
    expect_near(b, dft_along(x, dims, 1, -1));
}

TEST(Fft, TwoDimensionalBatchAndPlanAgree) {
    const std::size_t nx = 6, ny = 5, count = 2;
    const std::vector<Complex> x = sample(nx * ny * count);
    const std::size_t dims[3] = {count, nx, ny};
    // The reference transforms the contiguous ny axis first and then the nx axis of each of the
    // count slices.
    const std::vector<Complex> want = dft_along(dft_along(x, dims, 2, -1), dims, 1, -1);

    Fft2d fft(nx, ny, count, FftDirection::Forward);
    ComplexBuffer b = buffer_of(x);
    fft.execute(b);
    expect_near(b, want);

    // The same transform as one multi-dimensional plan with a batch loop.
    FftPlan plan({{nx, std::ptrdiff_t(ny)}, {ny, 1}}, {{count, std::ptrdiff_t(nx * ny)}},
                 FftDirection::Forward);
    // Each plan axis is a (length, stride) pair, here nx at stride ny and ny at stride 1. The
    // batch loop repeats count times at stride nx * ny.
    ComplexBuffer c = buffer_of(x);
    plan.execute(c);
    expect_near(c, want);
}

// The rows of a contiguous axis are transformed in runs of a fixed count, shared among
// threads: the bits must be those of one plan for every row, for lengths of every kind.
TEST(Fft, RowsInRunsGiveTheBitsOfOneBatch) {
    // ASSERT_EQ compares exactly, not within a tolerance. The lengths mix powers of two with 6, 30
    // and 100.
    for (std::size_t n : {6u, 30u, 64u, 100u, 128u, 256u, 512u, 1024u}) {
        for (std::size_t rows : {32u, 48u, 256u}) {
            for (FftDirection dir : {FftDirection::Forward, FftDirection::Inverse}) {
                const std::vector<Complex> x = sample(rows * n);
                ComplexBuffer runs = buffer_of(x);
                AxisFft(rows, n, 1, dir).execute(runs);
                ComplexBuffer batch = buffer_of(x);
                FftPlan({{n, 1}}, {{rows, std::ptrdiff_t(n)}}, dir).execute(batch);
                for (std::size_t i = 0; i < x.size(); ++i) {
                    ASSERT_EQ(runs[i], batch[i]) << "n " << n << " rows " << rows << " at " << i;
                }
            }
        }
    }
}

// Neither direction divides by the length, so forward then inverse gives 7 × 11 = 77 times the
// input. Dividing by 77 leaves only rounding.
TEST(Fft, InverseOfForwardIsTheLengthTimesTheInput) {
    const std::vector<Complex> x = sample(7 * 11);
    Fft2d forward(7, 11, 1, FftDirection::Forward);
    Fft2d inverse(7, 11, 1, FftDirection::Inverse);
    ComplexBuffer b = buffer_of(x);
    forward.execute(b);
    inverse.execute(b);
    for (std::size_t i = 0; i < x.size(); ++i) {
        EXPECT_NEAR(b[i].real() / 77.0, x[i].real(), 1e-14);
        EXPECT_NEAR(b[i].imag() / 77.0, x[i].imag(), 1e-14);
    }
}

// A 4 × 4 plan needs 16 elements, so 15 is one short. A zero-length axis, or a plan with no axes
// at all, is refused when the plan is built.
TEST(Fft, RefusesBuffersSmallerThanThePlanAndEmptyAxes) {
    Fft2d fft(4, 4, 1, FftDirection::Forward);
    ComplexBuffer small(15);
    EXPECT_THROW(fft.execute(small), InternalFailure);
    EXPECT_THROW(FftPlan({{0, 1}}, {}, FftDirection::Forward), InternalFailure);
    EXPECT_THROW(FftPlan({}, {}, FftDirection::Forward), InternalFailure);
}

TEST(Fft, BuffersMoveWithoutCopying) {
    ComplexBuffer a(3);
    a[1] = Complex(2.0, 3.0);
    const Complex* data = a.data();
    ComplexBuffer b = std::move(a);
    EXPECT_EQ(b.data(), data);
    EXPECT_EQ(b[1], Complex(2.0, 3.0));
    // After the move, the source reports size 0 and the new buffer holds the old pointer.
    EXPECT_EQ(a.size(), 0u);
}

}  // namespace
}  // namespace kestrane
