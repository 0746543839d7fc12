// Which vector builds of the library's loops may run. Every loop that has builds for wider
// vectors (AVX2, AVX-512) picks the widest that the processor runs and that the cap allows.
// The cap is the environment variable KESTRANE_SIMD (portable, avx2 or avx512), read once,
// the first time any loop asks; unset or empty, nothing is capped. Every build gives the same
// bits, so the cap changes only speed: it is there to check the narrower builds (the suites
// on a processor without AVX-512) on a machine that has the wider ones.
#pragma once

#include <optional>
#include <string>

namespace kestrane {

enum class Simd { Portable = 0, Avx2 = 1, Avx512 = 2 };

const char* simd_name(Simd level);

// The widest build the cap allows (avx512 when unset). An unknown value caps nothing here;
// simd_setting_error() says what was wrong with it, so that the caller can refuse it.
Simd simd_cap();

// What is wrong with KESTRANE_SIMD, or nothing.
std::optional<std::string> simd_setting_error();

// Whether the processor runs the build for `level` and the cap allows it.
bool simd_allowed(Simd level);

// The widest build that simd_allowed allows.
Simd simd_widest();

// Compiles a function for a wider instruction set (one that only runs where simd_allowed says
// so); elsewhere than on x86-64 with GCC the function is an ordinary one.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define KESTRANE_SIMD_TARGET(isa) __attribute__((target(isa)))
#else
#define KESTRANE_SIMD_TARGET(isa)
#endif

// One of three builds of a loop, the widest allowed.
template <class F>
F simd_pick(F avx512, F avx2, F portable) {
    if (simd_allowed(Simd::Avx512)) return avx512;
    if (simd_allowed(Simd::Avx2)) return avx2;
    return portable;
}

}  // namespace kestrane
