// The row kernels of the RK4 step: every build of them gives the same bits.
#include <gtest/gtest.h>

#include <vector>

#include "core/field2d.hpp"
#include "grid2d/rk4_rows.hpp"

namespace kestrane {
namespace {

struct RowOutput {
    std::vector<double> q, acc, next;
};

// Three rows of random stage input; the kernel works on the middle one.
RowOutput run_row(const rk4::InteriorRows& rows, int stage, int scale, double dd,
                  std::size_t ny) {
    const std::vector<double> y = QField2D::random_perturbation(3, ny, 1.0, 0.6, 21).values;
    RowOutput out{QField2D::random_perturbation(1, ny, 1.0, 0.6, 22).values,
                  QField2D::random_perturbation(1, ny, 1.0, 0.6, 23).values,
                  std::vector<double>(2 * ny, -1.0)};
    const rk4::Coefficients c{0.9, -1.7, 13.0, 1.2, dd, 1.0 / dd};
    const rk4::Buffers b{out.q.data(), out.acc.data(), stage == 2 ? nullptr : out.next.data(),
                         0.013};
    const double* row = y.data() + 2 * ny;
    rows.row[stage][scale](row, row + 2 * ny, row - 2 * ny, c, b, 0, ny);
    return out;
}

void expect_same(const RowOutput& a, const RowOutput& b) {
    EXPECT_EQ(a.q, b.q);
    EXPECT_EQ(a.acc, b.acc);
    EXPECT_EQ(a.next, b.next);
}

TEST(Rk4Rows, WideKernelsMatchThePortableOne) {
    for (const rk4::InteriorRows* wide : {rk4::avx2_interior_rows(), rk4::avx512_interior_rows()}) {
        if (wide == nullptr) continue;  // not on this build or processor
        // Interiors of every remainder of both widths, so that the narrower tails run too.
        for (std::size_t ny : {3u, 4u, 5u, 6u, 7u, 9u, 10u, 13u}) {
            for (int stage = 0; stage < 3; ++stage) {
                for (int scale : {0, 1, 2}) {
                    SCOPED_TRACE(testing::Message() << "ny " << ny << " stage " << stage << " scale " << scale);
                    const double dd = scale == 2 ? 1.0 : 0.25;
                    expect_same(run_row(*wide, stage, scale, dd, ny),
                                run_row(rk4::portable_interior_rows(), stage, scale, dd, ny));
                }
            }
        }
    }
}

TEST(Rk4Rows, InverseOfAPowerOfTwoSpacingChangesNothing) {
    for (double dd : {0.0625, 1.0, 4.0}) {
        for (int stage = 0; stage < 3; ++stage) {
            SCOPED_TRACE(testing::Message() << "dd " << dd << " stage " << stage);
            const RowOutput divided = run_row(rk4::portable_interior_rows(), stage, 0, dd, 9);
            expect_same(run_row(rk4::portable_interior_rows(), stage, 1, dd, 9), divided);
            // A unit spacing is not scaled at all.
            if (dd == 1.0) expect_same(run_row(rk4::portable_interior_rows(), stage, 2, dd, 9), divided);
        }
    }
}

}  // namespace
}  // namespace kestrane
