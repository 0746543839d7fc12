// The AVX2 build of the 3D step loops: four vertices per vector. Only the code between
// push_options and pop_options is compiled for AVX2, and it runs only after the processor
// has been asked; FMA stays off so that no multiply-add is contracted.
//
// Every library header is included before the target options, so that no inline function
// of theirs is compiled for the wider instruction set.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "grid3d/spectral_3d.hpp"
#include "grid3d/step_kernels.hpp"

#include "core/simd.hpp"

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#include <immintrin.h>

#define KESTRANE_HAVE_WIDE_KERNELS 1
#pragma GCC push_options
#pragma GCC target("avx2,no-fma")
#include "grid3d/step_kernels_wide.hpp"

namespace kestrane::grid3d {
namespace {

constexpr int kWidth = 4;
typedef double Vec __attribute__((vector_size(8 * kWidth)));
typedef long long Index __attribute__((vector_size(8 * kWidth)));

struct StreamStore {
    void operator()(double* p, Vec v) const { _mm256_stream_pd(p, v); }
};

void fence() { _mm_sfence(); }

constexpr StepKernels kernels = WideStepKernels<Vec, Index, kWidth, StreamStore>::table(&fence, "avx2");

}  // namespace
}  // namespace kestrane::grid3d
#pragma GCC pop_options
#endif

namespace kestrane::grid3d {

const StepKernels* avx2_kernels() {
#ifdef KESTRANE_HAVE_WIDE_KERNELS
    if (simd_allowed(Simd::Avx2)) return &kernels;
#endif
    return nullptr;
}

}  // namespace kestrane::grid3d
