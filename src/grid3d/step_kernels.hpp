// The per-vertex loops of the 3D steps, in a portable build and in builds for wider vectors,
// one table per build; the widest that the processor runs is chosen once. Every build forms
// each value with the same operations in the same order, so all of them give the same bits.
#pragma once

#include <cstddef>

#include "grid3d/beris_rows.hpp"
#include "grid3d/dry_rows.hpp"
#include "grid3d/stokes_modes.hpp"

namespace kestrane::grid3d {

struct StepKernels {
    dry::RowUpdate dry_row;
    void (*fence)();  // orders the stores of dry_row's streaming writes before later ones
    beris::RowUpdate beris_row;
    beris::SplitRow split_row;
    stokes::RowUpdate stokes_row;
    std::size_t width;  // vertices per vector
    const char* name;
};

const StepKernels& portable_kernels();
// Null unless this build has the variant and the processor runs it.
const StepKernels* avx2_kernels();
const StepKernels* avx512_kernels();
// The widest of them.
const StepKernels& widest_kernels();

}  // namespace kestrane::grid3d
