/*
 * Settles which vector level may run. The environment setting is parsed once into a cached cap and
 * an optional error, and the processor is asked on each request. simd_allowed and simd_widest
 * combine the two, ordering levels by the enum's integer values.
 */
#include "core/simd.hpp"

#include <cstdlib>
#include <cstring>

namespace kestrane {

namespace {

struct Setting {
    Simd cap = Simd::Avx512;
    std::optional<std::string> error;
};

const Setting& setting() {
    // A function-local static, so the variable is read on the first call only and later changes to
    // the environment are ignored.
    static const Setting read = [] {
        Setting s;
        const char* value = std::getenv("KESTRANE_SIMD");
        if (value == nullptr || *value == '\0') return s;
        // An exact, case-sensitive match against the names simd_name gives.
        for (Simd level : {Simd::Portable, Simd::Avx2, Simd::Avx512}) {
            if (std::strcmp(value, simd_name(level)) == 0) {
                s.cap = level;
                return s;
            }
        }
        // The cap stays at Avx512 here; only the stored error tells the caller the value was bad.
        s.error = std::string("KESTRANE_SIMD must be portable, avx2 or avx512 (or unset), not '") +
                  value + "'";
        return s;
    }();
    return read;
}

bool processor_runs(Simd level) {
#if defined(__GNUC__) && defined(__x86_64__)
    switch (level) {
        case Simd::Portable:
            return true;
        case Simd::Avx2:
            return __builtin_cpu_supports("avx2");
        case Simd::Avx512:
            return __builtin_cpu_supports("avx512f");
    }
    return false;
#else
    // Off GCC x86-64, only the portable build counts as runnable.
    return level == Simd::Portable;
#endif
}

}  // namespace

const char* simd_name(Simd level) {
    switch (level) {
        case Simd::Portable:
            return "portable";
        case Simd::Avx2:
            return "avx2";
        case Simd::Avx512:
            return "avx512";
    }
    return "portable";
}

Simd simd_cap() { return setting().cap; }

std::optional<std::string> simd_setting_error() { return setting().error; }

bool simd_allowed(Simd level) {
    // Relies on Portable < Avx2 < Avx512: a cap of Avx2 admits Portable and Avx2 but not Avx512.
    return static_cast<int>(level) <= static_cast<int>(simd_cap()) && processor_runs(level);
}

Simd simd_widest() {
    if (simd_allowed(Simd::Avx512)) return Simd::Avx512;
    if (simd_allowed(Simd::Avx2)) return Simd::Avx2;
    return Simd::Portable;
}

}  // namespace kestrane
