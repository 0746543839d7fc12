// Internal pieces of the fused RK4 step of the dry model (dynamics.cpp): the per-stage
// arithmetic on one row of the grid, in a portable and (on x86-64) AVX2 and AVX-512 builds.
#pragma once

#include <array>
#include <cstddef>

namespace kestrane::rk4 {

// What a stage does with the rate k = gamma H it computes at a component t:
//   First:  acc = k,           next = Q + c k   (c = dt/2)
//   Middle: acc = acc + 2 k,   next = Q + c k   (c = dt/2 for the second stage, dt for the third)
//   Last:   Q = Q + c (acc + k)                 (c = dt/6)
enum class Stage { First, Middle, Last };

struct Coefficients {
    double k_r;
    double a1;  // 2 * a_eff
    double c1;  // 4 * c_landau
    double gamma;
    double dd;      // dx * dx
    double inv_dd;  // 1 / dd, used only where it is exact (dd a power of two)
};

struct Buffers {
    double* q;
    double* acc;
    double* next;  // null for the last stage
    double c;
};

// The vertices j = 1 .. ny-2 of one row of one stage: y, yp and ym are the rows i, i+1 and
// i-1 of the stage input, row_offset the index of the row's first component in the buffers.
using InteriorRow = void (*)(const double* y, const double* yp, const double* ym,
                             const Coefficients& c, const Buffers& b, std::size_t row_offset,
                             std::size_t ny);

// How the Laplacian is scaled by dd: divided, multiplied by 1/dd where that is exact (dd a
// power of two), or not at all where dd is 1. All three give the same bits where they apply.
enum class Scale { Divide = 0, Inverse = 1, Unit = 2 };

// Indexed by stage and by Scale.
struct InteriorRows {
    std::array<std::array<InteriorRow, 3>, 3> row;
};

const InteriorRows& portable_interior_rows();
// Null unless this build has the AVX2 variant and the processor runs it.
const InteriorRows* avx2_interior_rows();
const InteriorRows* avx512_interior_rows();

// The widest of these that this processor runs and KESTRANE_SIMD allows; all give the same bits.
const InteriorRows& widest_interior_rows();

}  // namespace kestrane::rk4
