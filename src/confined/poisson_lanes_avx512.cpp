// The lock-step conjugate gradient compiled for AVX512: the eight lanes of a vertex in
// one 8-wide vector. Only this file's kernel is compiled for it, and it is chosen only after the
// processor has been asked; FMA stays off so that no multiply-add is contracted.
#include <cstdint>

#include "confined/poisson_lanes.hpp"

#include "core/simd.hpp"

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define KESTRANE_HAVE_AVX512_LANES 1
#pragma GCC push_options
#pragma GCC target("avx512f,no-fma")
namespace kestrane {
namespace {
#include "confined/poisson_lanes_kernel.hpp"
}  // namespace
}  // namespace kestrane
#pragma GCC pop_options
#endif

namespace kestrane {

LaneSolver avx512_lane_solver() {
#ifdef KESTRANE_HAVE_AVX512_LANES
    if (simd_allowed(Simd::Avx512)) return &conjugate_gradient;
#endif
    return nullptr;
}

}  // namespace kestrane
