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

// The vertices l = 0 .. nz-1 of one row, five values each from `row`. `before` and `after` hold
// the records of the periodic z neighbours beyond its ends (vertex nz-1 for vertex 0, vertex 0
// for vertex nz-1: pointers into the row itself, or copies); xp, xm, yp and ym are the
// neighbouring rows and `out` the row of the new field. With `stream`, the new values bypass
// the cache on their way to memory (only worth it for fields larger than the cache; the
// writing thread fences them before another thread reads them).
using RowUpdate = void (*)(const StepScalars& s, const double* row, const double* before,
                           const double* after, const double* xp, const double* xm,
                           const double* yp, const double* ym, double* out, std::size_t nz,
                           bool stream);

}  // namespace kestrane::grid3d::dry
