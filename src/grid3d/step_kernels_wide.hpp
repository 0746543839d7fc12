// The table of the 3D step loops for one vector width, shared by the translation units that
// build them for an instruction set (included after their target options; internal linkage).
#pragma once

#include <cstddef>

#include "grid3d/beris_row_kernel.hpp"
#include "grid3d/dry_vertex_kernel.hpp"
#include "grid3d/step_kernels.hpp"
#include "grid3d/stokes_mode_kernel.hpp"

namespace kestrane::grid3d {
namespace {

// Vec holds W doubles, Index W long longs; StreamPut stores a Vec past the cache at an address
// aligned to the vector.
template <class Vec, class Index, int W, class StreamPut>
struct WideStepKernels {
    static void dry_row(const dry::StepScalars& s, const double* row, const double* before,
                        const double* after, const double* xp, const double* xm,
                        const double* yp, const double* ym, double* out, std::size_t nz,
                        bool stream) {
        if (s.has_cubic) {
            dry::vector_row<Vec, Index, W, true>(s, row, before, after, xp, xm, yp, ym, out, nz,
                                                 stream, StreamPut{});
        } else {
            dry::vector_row<Vec, Index, W, false>(s, row, before, after, xp, xm, yp, ym, out, nz,
                                                  stream, StreamPut{});
        }
    }

    static void beris_row(const beris::Scalars& s, const beris::Split& q, const beris::Split& u,
                          const beris::RowSlots& rows, double* out, std::size_t nz) {
        if (s.cubic) {
            beris::vector_row<Vec, Index, W, true>(s, q, u, rows, out, nz);
        } else {
            beris::vector_row<Vec, Index, W, false>(s, q, u, rows, out, nz);
        }
    }

    static void stokes_row(const stokes::ModeRow& r) { stokes::vector_row<Vec, Index, W>(r); }

    static constexpr StepKernels table(void (*fence)(), const char* name) {
        return {&dry_row, fence, &beris_row, &beris::split_row<Vec, Index, W>, &stokes_row, W, name};
    }
};

}  // namespace
}  // namespace kestrane::grid3d
