// The fused 3D dry step (dry_step.cpp) over one row of nz vertices.
#pragma once

#include <cstddef>

namespace kestrane::grid3d::dry {

inline constexpr std::size_t kComponents = 5;

// The per-step scalars of the update
//   Q' = d Q + kk (sum of the six neighbours) [+ cubic (Q^2 - tr(Q^2) I/3)] + g F,
//   d = 1 + g (-a_eff - 2c tr(Q^2)) - 6 kk.
struct StepScalars {
    double g;       // gamma_r dt
    double kk;      // k_r gamma_r dt / dx^2
    double neg_a;   // -a_eff
    double two_c;   // 2 c_landau
    double six_kk;  // 6 kk
    double cubic;   // g (-3b)
    bool has_cubic; // b != 0 (NaN included): without it the term is left out, not added as 0
    double gf[kComponents];  // g F(t)
};

// The vertices l = 0 .. nz-1 of one row. `pad` holds the row with one vertex of padding at
// each end (vertex nz-1 before it, vertex 0 after it), so that vertex l and its z neighbours
// are the consecutive records pad + 5 l, pad + 5 (l + 1), pad + 5 (l + 2); xp, xm, yp and ym
// are the neighbouring rows and `out` the row of the new field. With `stream`, the new
// values bypass the cache on their way to memory (only worth it for fields larger than the
// cache; the writing thread fences them before another thread reads them).
using RowUpdate = void (*)(const StepScalars& s, const double* pad, const double* xp,
                           const double* xm, const double* yp, const double* ym, double* out,
                           std::size_t nz, bool stream);

}  // namespace kestrane::grid3d::dry
