// The fused Beris-Edwards row update written once for every vector width: W vertices at a
// time through GCC vectors, the rest of the row one vertex at a time, both through the
// per-vertex arithmetic of beris_vertex.hpp. Included by the translation units that build a
// kernel, each under its own instruction-set options; internal linkage throughout.
#pragma once

#include <cstddef>
#include <utility>

#include "grid3d/beris_rows.hpp"
#include "grid3d/beris_vertex.hpp"
#include "core/lanes.hpp"

namespace kestrane::grid3d::beris {
namespace {

// Values of W consecutive vertices (T a vector) or of one (T = double) from the split fields.
template <class T>
struct SplitAt {
    const Split& qs;
    const Split& us;
    const RowSlots& rows;
    std::size_t l;

    // Slot of neighbour n's row, and its shift along z.
    static constexpr std::ptrdiff_t shift(int n) { return n == kZp ? 1 : n == kZm ? -1 : 0; }
    std::size_t slot(int n) const {
        switch (n) {
            case kXp: return rows.xp;
            case kXm: return rows.xm;
            case kYp: return rows.yp;
            case kYm: return rows.ym;
            default: return rows.here;
        }
    }
    [[gnu::always_inline]] T q(int n, int c) const {
        return lanes::load<T>(qs.data + c * qs.stride + slot(n) + l + shift(n));
    }
    [[gnu::always_inline]] T u(int n, int a) const {
        return lanes::load<T>(us.data + a * us.stride + slot(n) + l + shift(n));
    }
};

template <bool Cubic>
inline void vertex_update(const Scalars& s, const Split& q, const Split& u,
                          const RowSlots& rows, std::size_t l, double* out) {
    euler_at<double, Cubic>(s, SplitAt<double>{q, u, rows, l}, out);
}

inline void split_value(const double* record, int width, double* values, std::size_t stride) {
    for (int c = 0; c < width; ++c) values[c * stride] = record[c];
}

template <class V, class I, int W, int R>
[[gnu::always_inline]] inline void split_records(const double* records, std::size_t nz,
                                                 double* values, std::size_t stride) {
    std::size_t l = 0;
    if constexpr (W > 1) {
        for (; l + W <= nz; l += W) {
            V v[R];
            lanes::load_values<V, I, W, R>(records + R * l, v);
            for (int c = 0; c < R; ++c) lanes::store<V>(values + c * stride + l, v[c]);
        }
    }
    for (; l < nz; ++l) split_value(records + R * l, R, values + l, stride);
}

template <class V, class I, int W>
void split_row(const double* records, int width, std::size_t nz, double* values, std::size_t stride) {
    if (width == 5) {
        split_records<V, I, W, 5>(records, nz, values, stride);
    } else if (width == 3) {
        split_records<V, I, W, 3>(records, nz, values, stride);
    } else {
        for (std::size_t l = 0; l < nz; ++l) split_value(records + width * l, width, values + l, stride);
    }
}

template <bool Cubic>
void portable_row(const Scalars& s, const Split& q, const Split& u, const RowSlots& rows,
                  double* out, std::size_t nz) {
    for (std::size_t l = 0; l < nz; ++l) vertex_update<Cubic>(s, q, u, rows, l, out + 5 * l);
}

template <class V, class I, int W, bool Cubic>
void vector_row(const Scalars& s, const Split& q, const Split& u, const RowSlots& rows,
                double* out, std::size_t nz) {
    std::size_t l = 0;
    for (; l + W <= nz; l += W) {
        V next[5], rec[5];
        euler_at<V, Cubic>(s, SplitAt<V>{q, u, rows, l}, next);
        lanes::to_records<V, I, W, 5>(next, rec);
        for (int k = 0; k < 5; ++k) lanes::store<V>(out + 5 * l + k * W, rec[k]);
    }
    for (; l < nz; ++l) vertex_update<Cubic>(s, q, u, rows, l, out + 5 * l);
}

}  // namespace
}  // namespace kestrane::grid3d::beris
