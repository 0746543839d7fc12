// The AVX-512 build of the ChaCha12 block runs: sixteen blocks side by side. Only the code between
// push_options and pop_options is compiled for AVX-512, and it runs only after the processor
// has been asked.
//
// Every library header is included before the target options, so that no inline function
// of theirs is compiled for the wider instruction set.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/chacha_wide.hpp"

#include "core/simd.hpp"

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define KESTRANE_HAVE_WIDE_CHACHA 1
#pragma GCC push_options
#pragma GCC target("avx512f")
#include "core/chacha_wide_kernel.hpp"

namespace kestrane {
namespace {

constexpr int kGroup = 16;
typedef std::uint32_t Lanes __attribute__((vector_size(4 * kGroup)));
constexpr ChaChaRun run{&chacha12_run<Lanes, kGroup>, kGroup};

}  // namespace
}  // namespace kestrane
#pragma GCC pop_options
#endif

namespace kestrane {

const ChaChaRun* avx512_chacha_run() {
#ifdef KESTRANE_HAVE_WIDE_CHACHA
    if (simd_allowed(Simd::Avx512)) return &run;
#endif
    return nullptr;
}

}  // namespace kestrane
