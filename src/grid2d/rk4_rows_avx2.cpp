// The AVX2 build of the RK4 row kernel: two vertices per vector instead of one. Only the
// functions between push_options and pop_options are compiled for AVX2, and only after the
// processor has been asked; FMA stays off so that no multiply-add is contracted.
#include <cstddef>
#include <cstring>

#include "grid2d/rk4_rows.hpp"

#include "core/simd.hpp"

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define KESTRANE_HAVE_AVX2_KERNEL 1
#pragma GCC push_options
#pragma GCC target("avx2,no-fma")
#include "grid2d/rk4_vertex_kernel.hpp"

namespace kestrane::rk4 {
namespace {

typedef double Quad __attribute__((vector_size(32)));
constexpr InteriorRows avx2_rows = interior_rows_of<Quad>();

}  // namespace
}  // namespace kestrane::rk4
#pragma GCC pop_options
#endif

namespace kestrane::rk4 {

const InteriorRows* avx2_interior_rows() {
#ifdef KESTRANE_HAVE_AVX2_KERNEL
    if (simd_allowed(Simd::Avx2)) return &avx2_rows;
#endif
    return nullptr;
}

}  // namespace kestrane::rk4
