// The portable build of the 3D step loops (one vertex at a time) and the choice of the widest
// build the processor runs.
#include "grid3d/step_kernels.hpp"

#include "grid3d/beris_row_kernel.hpp"
#include "grid3d/dry_vertex_kernel.hpp"
#include "grid3d/stokes_mode_kernel.hpp"

namespace kestrane::grid3d {

namespace {

// The trailing bool is ignored by this build.
void dry_row(const dry::StepScalars& s, const double* row, const double* before,
             const double* after, const double* xp, const double* xm, const double* yp,
             const double* ym, double* out, std::size_t nz, bool) {
    // The cubic choice is made once per row, and the template argument fixes it inside the vertex
    // loop.
    if (s.has_cubic) {
        dry::portable_row<true>(s, row, before, after, xp, xm, yp, ym, out, nz);
    } else {
        dry::portable_row<false>(s, row, before, after, xp, xm, yp, ym, out, nz);
    }
}

void beris_row(const beris::Scalars& s, const beris::Split& q, const beris::Split& u,
               const beris::RowSlots& rows, double* out, std::size_t nz) {
    if (s.cubic) {
        beris::portable_row<true>(s, q, u, rows, out, nz);
    } else {
        beris::portable_row<false>(s, q, u, rows, out, nz);
    }
}

// Fills the fence slot of the table; the portable build does nothing there.
void no_fence() {}

}  // namespace

const StepKernels& portable_kernels() {
    // A constant table built once, holding this file's row functions and the portable split and
    // Stokes rows.
    static constexpr StepKernels kernels{&dry_row, &no_fence, &beris_row, &beris::split_row<double, long long, 1>,
                                                 &stokes::portable_row, 1, "portable"};
    return kernels;
}

const StepKernels& widest_kernels() {
    // Chosen on the first call only, since a function-local static is initialised once and safely
    // across threads. A null result from a wider build moves on to the next, ending at the
    // portable one.
    static const StepKernels* const chosen = [] {
        if (const StepKernels* k = avx512_kernels()) return k;
        if (const StepKernels* k = avx2_kernels()) return k;
        return &portable_kernels();
    }();
    return *chosen;
}

}  // namespace kestrane::grid3d
