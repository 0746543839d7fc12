// The AVX-512 build of the RK4 row kernel: four vertices per vector. Only the functions
// between push_options and pop_options are compiled for AVX-512, and only after the processor
// has been asked; the build never contracts a multiply-add (-ffp-contract=off).
#include <cstddef>
#include <cstring>

#include "grid2d/rk4_rows.hpp"

#include "core/simd.hpp"

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define KESTRANE_HAVE_AVX512_KERNEL 1
#pragma GCC push_options
#pragma GCC target("avx512f,no-fma")
#include "grid2d/rk4_vertex_kernel.hpp"

namespace kestrane::rk4 {
namespace {

typedef double Octet __attribute__((vector_size(64)));
constexpr InteriorRows avx512_rows = interior_rows_of<Octet>();

}  // namespace
}  // namespace kestrane::rk4
#pragma GCC pop_options
#endif

namespace kestrane::rk4 {

const InteriorRows* avx512_interior_rows() {
#ifdef KESTRANE_HAVE_AVX512_KERNEL
    if (simd_allowed(Simd::Avx512)) return &avx512_rows;
#endif
    return nullptr;
}

}  // namespace kestrane::rk4
