// The arithmetic of one RK4 stage at one or more vertices, written once for every vector width.
//
// Included by the translation units that build a kernel table, each under its own
// instruction-set options; everything here has internal linkage so that the builds never mix.
// Vec holds whole vertices, (q1, q2) pairs, and every lane goes through exactly the scalar
// sequence of operations of the step, so all widths give the same bits.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>

#include "grid2d/rk4_rows.hpp"

namespace kestrane::rk4 {
namespace {

typedef double Pair __attribute__((vector_size(16)));

template <class Vec>
inline Vec load(const double* p) {
    Vec v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class Vec>
inline void store(double* p, Vec v) {
    std::memcpy(p, &v, sizeof v);
}

// (q2, q1) for every (q1, q2) in v.
template <class Vec>
inline Vec swap_components(Vec v) {
    Vec s;
    for (std::size_t l = 0; l < sizeof(Vec) / sizeof(double); ++l) s[l] = v[l ^ 1];
    return s;
}

// The stage at the vertices whose stage input is at v_at, with their four neighbours at xp,
// xm, yp and ym; q, acc and next point at the same vertices in the step's buffers. The
// pointers never overlap where they are written, which lets the loads of one vertex move
// ahead of the stores of the previous one.
template <class Vec, Stage S, Scale D>
inline void stage_vertices(const double* v_at, const double* xp, const double* xm,
                           const double* yp, const double* ym, const Coefficients& c,
                           double* __restrict q, double* __restrict acc,
                           double* __restrict next, double step) {
    const Vec v = load<Vec>(v_at);
    const Vec sum = ((load<Vec>(xp) + load<Vec>(xm)) + load<Vec>(yp)) + load<Vec>(ym);
    // A product with 1 is its factor, bit for bit: a unit spacing needs no scaling at all.
    const Vec lap = D == Scale::Unit      ? sum - 4.0 * v
                    : D == Scale::Inverse ? (sum - 4.0 * v) * c.inv_dd
                                          : (sum - 4.0 * v) / c.dd;
    const Vec sq = v * v;
    const Vec mag2 = sq + swap_components(sq);  // q1^2 + q2^2 (addition commutes exactly)
    const Vec k = c.gamma * ((c.k_r * lap - c.a1 * v) - v * (mag2 * c.c1));
    if constexpr (S == Stage::First) {
        store<Vec>(acc, k);
        store<Vec>(next, load<Vec>(q) + step * k);
    } else if constexpr (S == Stage::Middle) {
        store<Vec>(acc, load<Vec>(acc) + 2.0 * k);
        store<Vec>(next, load<Vec>(q) + step * k);
    } else {
        store<Vec>(q, load<Vec>(q) + step * (load<Vec>(acc) + k));
    }
}

// Buffers b shifted to component t (next stays null for the last stage).
template <Stage S>
inline double* next_at(const Buffers& b, std::size_t t) {
    if constexpr (S == Stage::Last) {
        return nullptr;
    } else {
        return b.next + t;
    }
}

// The interior j = 1 .. ny-2 of a row, Vec-wide, the remainder one vertex at a time.
// The coefficients and buffers are copied in before the loop: the stores might otherwise
// alias them, and each would be loaded (and broadcast) again at every vector.
template <class Vec, Stage S, Scale D>
void interior_row(const double* y, const double* yp, const double* ym, const Coefficients& coefficients,
                  const Buffers& b, std::size_t row_offset, std::size_t ny) {
    constexpr std::size_t width = sizeof(Vec) / sizeof(Pair);
    const Coefficients c = coefficients;
    const double step = b.c;
    double* const q = b.q + row_offset;
    double* const acc = b.acc + row_offset;
    double* const next = next_at<S>(b, row_offset);
    const auto next_t = [next](std::size_t t) { return S == Stage::Last ? nullptr : next + t; };
    std::size_t j = 1;
    for (; j + width < ny; j += width) {
        const std::size_t t = 2 * j;
        stage_vertices<Vec, S, D>(y + t, yp + t, ym + t, y + t + 2, y + t - 2, c, q + t, acc + t,
                                  next_t(t), step);
    }
    for (; j + 1 < ny; ++j) {
        const std::size_t t = 2 * j;
        stage_vertices<Pair, S, D>(y + t, yp + t, ym + t, y + t + 2, y + t - 2, c, q + t,
                                   acc + t, next_t(t), step);
    }
}

template <class Vec, Stage S>
constexpr std::array<InteriorRow, 3> stage_rows() {
    return {&interior_row<Vec, S, Scale::Divide>, &interior_row<Vec, S, Scale::Inverse>,
            &interior_row<Vec, S, Scale::Unit>};
}

template <class Vec>
constexpr InteriorRows interior_rows_of() {
    return {{stage_rows<Vec, Stage::First>(), stage_rows<Vec, Stage::Middle>(),
             stage_rows<Vec, Stage::Last>()}};
}

}  // namespace
}  // namespace kestrane::rk4
