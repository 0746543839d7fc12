// The AVX2 build of the 2D flow loops: four vertices or modes per vector. Only the code between
// push_options and pop_options is compiled for AVX2, and it runs only after the processor
// has been asked; FMA stays off so that no multiply-add is contracted.
//
// Every library header is included before the target options, so that no inline function
// of theirs is compiled for the wider instruction set.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "grid2d/flow_coefficients.hpp"
#include "grid2d/flow_rows.hpp"

#include "core/simd.hpp"

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define KESTRANE_HAVE_WIDE_FLOW_KERNELS 1
#pragma GCC push_options
#pragma GCC target("avx2,no-fma")
#include "grid2d/flow_row_kernels.hpp"

namespace kestrane::flow {
namespace {

constexpr int kWidth = 4;
typedef double Vec __attribute__((vector_size(8 * kWidth)));
typedef long long Index __attribute__((vector_size(8 * kWidth)));

constexpr FlowKernels kernels{&euler_row<Vec, Index, kWidth>, &project_row<Vec, Index, kWidth>,
                              &join_row<Vec, Index, kWidth>, kWidth, "avx2"};

}  // namespace
}  // namespace kestrane::flow
#pragma GCC pop_options
#endif

namespace kestrane::flow {

const FlowKernels* avx2_kernels() {
#ifdef KESTRANE_HAVE_WIDE_FLOW_KERNELS
    if (simd_allowed(Simd::Avx2)) return &kernels;
#endif
    return nullptr;
}

}  // namespace kestrane::flow
