#include "core/large_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace kestrane {

namespace {

// Below this, an array is in a few ordinary pages anyway, and may share them with others.
constexpr std::size_t kLargeBytes = std::size_t{4} << 20;

}  // namespace

void reserve_large_pages(std::vector<double>& v, std::size_t n) {
    if (v.capacity() >= n) {
        v.clear();
        return;
    }
    std::vector<double>().swap(v);
    v.reserve(n);
    if (n * sizeof(double) < kLargeBytes) return;
    // Only whole pages of the array's own, never a neighbour's.
    constexpr std::uintptr_t kPage = 4096;
    const auto begin = (reinterpret_cast<std::uintptr_t>(v.data()) + kPage - 1) & ~(kPage - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(v.data() + n) & ~(kPage - 1);
    // A refusal leaves ordinary pages, which serve as well, only slower.
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

std::vector<double> large_page_copy(const std::vector<double>& values) {
    std::vector<double> out;
    reserve_large_pages(out, values.size());
    out.assign(values.begin(), values.end());
    return out;
}

}  // namespace kestrane
