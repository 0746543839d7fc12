// The arithmetic of the fused 3D dry step, written once for one vertex (double) and for W
// vertices side by side (a GCC vector of W doubles, one vertex per lane).
//
// Included by the translation units that build a row kernel, each under its own
// instruction-set options; everything here has internal linkage so that the builds never mix.
// Every lane goes through exactly the scalar sequence of operations, so all widths give the
// same bits. The field stores five components per vertex, interleaved; a group of W vertices
// is five vectors of them, element-wise for the neighbour sum, turned into one vector per
// component (lane m = vertex m) for the terms that mix components, and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "grid3d/dry_rows.hpp"
#include "core/lanes.hpp"
#include "grid3d/local_terms.hpp"

namespace kestrane::grid3d::dry {
namespace {

constexpr int kC = static_cast<int>(kComponents);

// d = 1 + g (-a_eff - 2c tr(Q^2)) - 6 kk and, with the cubic term, cubic (Q^2 - tr(Q^2) I/3)
// per stored component, from the five components q of the vertex (or of W vertices).
template <class T, bool Cubic>
[[gnu::always_inline]] inline T local_terms(const StepScalars& s, const T* q, T* cub) {
    const T tr = trace_q2(q);
    if constexpr (Cubic) {
        cubic_term(q, tr, cub);
        for (int k = 0; k < kC; ++k) cub[k] = s.cubic * cub[k];
    }
    return (1.0 + s.g * (s.neg_a - s.two_c * tr)) - s.six_kk;
}

// The new value of one stored value (or W of them, one component of W vertices each).
template <class T, bool Cubic>
[[gnu::always_inline]] inline T combine(T d, T centre, T xp, T xm, T yp, T ym, T zp, T zm,
                                        double kk, T cub, T gf) {
    const T sum = ((((xp + xm) + yp) + ym) + zp) + zm;
    T out = d * centre + kk * sum;
    if constexpr (Cubic) out = out + cub;
    return out + gf;
}

// One vertex: c points at its record, zp and zm at its z neighbours' records.
template <bool Cubic>
inline void update_vertex(const StepScalars& s, const double* c, const double* zp,
                          const double* zm, const double* xp, const double* xm,
                          const double* yp, const double* ym, double* out) {
    double cub[kC] = {};
    const double d = local_terms<double, Cubic>(s, c, cub);
    for (int k = 0; k < kC; ++k) {
        out[k] = combine<double, Cubic>(d, c[k], xp[k], xm[k], yp[k], ym[k], zp[k], zm[k], s.kk,
                                        cub[k], s.gf[k]);
    }
}

template <bool Cubic>
void portable_row(const StepScalars& s, const double* row, const double* before,
                  const double* after, const double* xp, const double* xm, const double* yp,
                  const double* ym, double* out, std::size_t nz) {
    for (std::size_t l = 0; l < nz; ++l) {
        const std::size_t o = kComponents * l;
        const double* c = row + o;
        update_vertex<Cubic>(s, c, l + 1 == nz ? after : c + kComponents,
                             l == 0 ? before : c - kComponents, xp + o, xm + o, yp + o, ym + o,
                             out + o);
    }
}

// ---- W vertices side by side ------------------------------------------------------------

using lanes::load;
using lanes::store;

// W consecutive vertices of a row, pointers as in update_vertex (zp and zm: the W records
// after and before each vertex's own); `put` stores one of the five output vectors at an
// offset in doubles from `out`.
template <class V, class I, int W, bool Cubic, class Put>
[[gnu::always_inline]] inline void update_group(const StepScalars& s, const V* gf,
                                                const double* c, const double* zp,
                                                const double* zm, const double* xp,
                                                const double* xm, const double* yp,
                                                const double* ym, double* out, Put put) {
    V q[kC];
    lanes::load_values<V, I, W, kC>(c, q);
    V cub[kC] = {}, cub_rec[kC] = {}, d_rec[kC];
    const V d = local_terms<V, Cubic>(s, q, cub);
    lanes::spread<V, I, W, kC>(d, d_rec, std::make_integer_sequence<int, kC>{});
    if constexpr (Cubic) lanes::to_records<V, I, W, kC>(cub, cub_rec);
    for (int k = 0; k < kC; ++k) {
        const int o = k * W;
        put(out + o, combine<V, Cubic>(d_rec[k], load<V>(c + o), load<V>(xp + o), load<V>(xm + o),
                                       load<V>(yp + o), load<V>(ym + o), load<V>(zp + o),
                                       load<V>(zm + o), s.kk, cub_rec[k], gf[k]));
    }
}

// A group of fewer than W vertices goes through the same arithmetic on copies padded with
// zeros; only its own vertices are copied out. `before` and `after` are the records of the
// z neighbours beyond the group's ends.
template <class V, class I, int W, bool Cubic>
void update_partial_group(const StepScalars& s, const V* gf, const double* c,
                          const double* before, const double* after, const double* xp,
                          const double* xm, const double* yp, const double* ym, double* out,
                          std::size_t count) {
    constexpr std::size_t span = kComponents * W;
    const std::size_t used = kComponents * count;
    double cpad[span + 2 * kComponents] = {}, xpt[span] = {}, xmt[span] = {}, ypt[span] = {},
           ymt[span] = {}, outt[span];
    std::memcpy(cpad, before, kComponents * sizeof(double));
    std::memcpy(cpad + kComponents, c, used * sizeof(double));
    std::memcpy(cpad + kComponents + used, after, kComponents * sizeof(double));
    std::memcpy(xpt, xp, used * sizeof(double));
    std::memcpy(xmt, xm, used * sizeof(double));
    std::memcpy(ypt, yp, used * sizeof(double));
    std::memcpy(ymt, ym, used * sizeof(double));
    update_group<V, I, W, Cubic>(s, gf, cpad + kComponents, cpad + 2 * kComponents, cpad, xpt,
                                 xmt, ypt, ymt, outt, [](double* p, V v) { store<V>(p, v); });
    std::memcpy(out, outt, used * sizeof(double));
}

// g F(t) laid out like the five output vectors of a group.
template <class V, int W>
inline void group_field(const StepScalars& s, V* gf) {
    for (int k = 0; k < kC; ++k) {
        for (int m = 0; m < W; ++m) gf[k][m] = s.gf[(k * W + m) % kC];
    }
}

// A whole row, W vertices at a time. With `stream`, the first few vertices go through a
// partial group so that the rest start on a vector boundary of `out`, and full groups are
// stored by `stream_put`, which needs that alignment. The first and the last full group take
// the z neighbours beyond the row's ends from a copy; the groups between read them in place.
template <class V, class I, int W, bool Cubic, class StreamPut>
void vector_row(const StepScalars& s, const double* row, const double* before,
                const double* after, const double* xp, const double* xm, const double* yp,
                const double* ym, double* out, std::size_t nz, bool stream,
                StreamPut stream_put) {
    V gf[kC];
    group_field<V, W>(s, gf);
    std::size_t l = 0;
    const auto at = [&](std::size_t first) { return kComponents * first; };
    // Vertices [first, first + count) through a partial group.
    const auto partial = [&](std::size_t first, std::size_t count) {
        const std::size_t o = at(first);
        update_partial_group<V, I, W, Cubic>(s, gf, row + o,
                                             first == 0 ? before : row + o - kComponents,
                                             first + count == nz ? after : row + o + at(count),
                                             xp + o, xm + o, yp + o, ym + o, out + o, count);
    };
    if (stream) {
        // out + 5 l is aligned once (a + 5 l) % W == 0, a the misalignment in doubles.
        const auto address = reinterpret_cast<std::uintptr_t>(out);
        std::size_t head = 0;
        if (address % sizeof(double) == 0) {
            const std::size_t a = (address / sizeof(double)) % W;
            while ((a + kComponents * head) % W != 0) ++head;
        } else {
            stream = false;
        }
        if (head > nz) head = nz;
        if (stream && head > 0) {
            partial(0, head);
            l = head;
        }
    }
    constexpr std::size_t span = kComponents * W;
    // The x neighbours' rows come from the second-level cache or from memory (the rows of
    // the other planes), and the processor's own prefetching leaves a row's groups waiting for
    // them: asked for a few groups ahead, they are in the first-level cache in time. The row
    // itself and its y neighbours were read for the rows before and are there already. Near
    // the row's end the addresses run past it, into what usually is the next row swept (a
    // prefetch never faults; the addresses are formed as integers).
    constexpr std::size_t kAhead = 320 * sizeof(double);  // eight groups of eight vertices
    const auto prefetch_x = [&](std::size_t from) {
        const auto p = reinterpret_cast<std::uintptr_t>(xp) + from * sizeof(double) + kAhead;
        const auto m = reinterpret_cast<std::uintptr_t>(xm) + from * sizeof(double) + kAhead;
        for (std::size_t d = 0; d < span * sizeof(double); d += 64) {
            __builtin_prefetch(reinterpret_cast<const void*>(p + d));
            __builtin_prefetch(reinterpret_cast<const void*>(m + d));
        }
    };
    // One loop for each kind of store, so that neither carries the other's test and addresses.
    const auto groups = [&](auto put) {
        const auto group = [&](std::size_t first, const double* zp, const double* zm) {
            const std::size_t o = at(first);
            update_group<V, I, W, Cubic>(s, gf, row + o, zp, zm, xp + o, xm + o, yp + o, ym + o,
                                         out + o, put);
        };
        if (l == 0 && W < nz) {
            double zm[span];
            std::memcpy(zm, before, kComponents * sizeof(double));
            std::memcpy(zm + kComponents, row, (span - kComponents) * sizeof(double));
            group(0, row + kComponents, zm);
            l = W;
        }
        for (; l + W < nz; l += W) {
            prefetch_x(at(l));
            group(l, row + at(l) + kComponents, row + at(l) - kComponents);
        }
        if (l > 0 && l + W == nz) {
            double zp[span];
            std::memcpy(zp, row + at(l) + kComponents, (span - kComponents) * sizeof(double));
            std::memcpy(zp + span - kComponents, after, kComponents * sizeof(double));
            group(l, zp, row + at(l) - kComponents);
            l = nz;
        }
    };
    if (stream) {
        groups(stream_put);
    } else {
        groups([](double* p, V v) { store<V>(p, v); });
    }
    if (l < nz) partial(l, nz - l);
}

}  // namespace
}  // namespace kestrane::grid3d::dry
