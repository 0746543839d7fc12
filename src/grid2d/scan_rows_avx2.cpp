// The AVX2 build of the defect scan's row kernels: four lanes per vector instead of two. Only
// the functions between push_options and pop_options are compiled for AVX2, and only after
// the processor has been asked; FMA stays off so that no multiply-add is contracted.
#include "grid2d/scan_rows.hpp"

#include "core/simd.hpp"

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define KESTRANE_HAVE_AVX2_SCAN 1
#pragma GCC push_options
#pragma GCC target("avx2,no-fma")
#pragma GCC optimize("no-trapping-math")
#include "grid2d/scan_row_kernels.hpp"
#pragma GCC pop_options
#endif

namespace kestrane::scan {

const ScanRows* avx2_scan_rows() {
#ifdef KESTRANE_HAVE_AVX2_SCAN
    if (simd_allowed(Simd::Avx2)) return &kernel_rows;
#endif
    return nullptr;
}

}  // namespace kestrane::scan
