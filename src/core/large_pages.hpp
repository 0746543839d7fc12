// Storage for the large arrays a run keeps and sweeps over every step. Asking the system for
// pages of 2 MB in place of 4 kB makes a fresh array's first writes fault a few hundred times in
// place of tens of thousands, and a sweep that reads rows far apart needs far fewer address
// translations. Where the system gives no large pages the storage is ordinary.
#pragma once

#include <cstddef>
#include <vector>

namespace kestrane {

// Leaves `v` empty with room for at least n values, in large pages when it is large itself.
// Its values are untouched: the pages are taken by the first writes after this.
void reserve_large_pages(std::vector<double>& v, std::size_t n);

// A copy of `values` in such storage.
std::vector<double> large_page_copy(const std::vector<double>& values);

}  // namespace kestrane
