// Walk over the vertices of a periodic grid with their four neighbours.
//
// The wrap-around is resolved once per row and for the first and last column only, so the
// loop over the interior of a row has no branch and no modulo and the compiler can vectorise
// whatever the visitor computes there.
#pragma once

#include <cstddef>

namespace kestrane {

// Calls visit(k, k_xp, k_xm, k_yp, k_ym) for every vertex k = i*ny + j in storage order, with
// the vertex indices of (i+1, j), (i-1, j), (i, j+1), (i, j-1), taken periodically.
// Only the rows i in [i_begin, i_end).
template <class Visit>
inline void for_each_vertex_in_rows(std::size_t nx, std::size_t ny, std::size_t i_begin,
                                    std::size_t i_end, Visit&& visit) {
    if (nx == 0 || ny == 0) return;
    for (std::size_t i = i_begin; i < i_end; ++i) {
        const std::size_t row = i * ny;
        const std::size_t row_p = (i + 1 == nx ? 0 : i + 1) * ny;
        const std::size_t row_m = (i == 0 ? nx - 1 : i - 1) * ny;
        if (ny == 1) {
            visit(row, row_p, row_m, row, row);
            continue;
        }
        visit(row, row_p, row_m, row + 1, row + ny - 1);
        for (std::size_t j = 1; j + 1 < ny; ++j) {
            visit(row + j, row_p + j, row_m + j, row + j + 1, row + j - 1);
        }
        const std::size_t last = ny - 1;
        visit(row + last, row_p + last, row_m + last, row, row + last - 1);
    }
}

template <class Visit>
inline void for_each_vertex(std::size_t nx, std::size_t ny, Visit&& visit) {
    for_each_vertex_in_rows(nx, ny, 0, nx, visit);
}

}  // namespace kestrane
