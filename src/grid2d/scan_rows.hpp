// Internal pieces of the defect scan (defect_scan.cpp): the per-row arithmetic on director
// axes, edge transitions and plaquette cosines, in a portable and (on x86-64) an AVX2 build.
// Every build runs the same scalar sequence of operations per element, so all give the same
// bits.
#pragma once

#include <cstddef>

namespace kestrane::scan {

// director_axis of `count` interleaved (q1, q2) pairs into c[k], s[k].
using AxesRow = void (*)(const double* q, std::size_t count, double* c, double* s);

// The transition (C, S) of each edge a[k] -> b[k], b aligned to a.
using EdgeRow = void (*)(const double* ca, const double* sa, const double* cb, const double* sb,
                         std::size_t count, double* out_c, double* out_s);

// Cosine of the holonomy angle, before clamping, of the plaquettes j < count of a row pair:
// edges down[j], row1[j], reversed down[j+1], reversed row0[j].
using CosineRow = void (*)(const double* dc, const double* ds, const double* r1c,
                           const double* r1s, const double* r0c, const double* r0s,
                           std::size_t count, double* out);

// 1 where the edge between vertices qa[k] and qb[k] (interleaved (q1, q2) pairs) provably
// turns the director by less than 0.74 of a radian, well short of a quarter turn: both
// tensors of moderate magnitude (|q|^2 in [1e-150, 1e150], so nothing below over- or
// underflows) and qa . qb > 0.1 |qa| |qb|, decided as qa . qb > 0 and
// (qa . qb)^2 > 0.01 |qa|^2 |qb|^2 with margins far above every rounding error. NaN and
// infinities fail every comparison.
using AcuteRow = void (*)(const double* qa, const double* qb, std::size_t count,
                          unsigned char* acute);

struct ScanRows {
    AxesRow axes;
    EdgeRow edges;
    CosineRow cosines;
    AcuteRow acute;
};

const ScanRows& portable_scan_rows();
// Null unless this build has the AVX2 variant and the processor runs it.
const ScanRows* avx2_scan_rows();

}  // namespace kestrane::scan
