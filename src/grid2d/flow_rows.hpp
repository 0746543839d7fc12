// The per-vertex and per-mode loops of the 2D flow, one row of the grid at a time, in a
// portable build and in builds for wider vectors, one table per build; the widest that the
// processor runs is chosen once. Every build forms each value with the same operations in the
// same order, so all of them give the same bits.
#pragma once

#include <cstddef>

#include "grid2d/flow_coefficients.hpp"

namespace kestrane::flow {

// Row i of the Euler update q + dt R(q): rows i, i+1 and i-1 (periodic) of the Q field and
// of the flow, interleaved pairs, and row i of the new field.
struct EulerRow {
    const double* q;
    const double* q_xp;
    const double* q_xm;
    const double* u;
    const double* u_xp;
    const double* u_xm;
    double* out;
    std::size_t ny;
};
using EulerRowUpdate = void (*)(const HydroCoefficients& c, double dt, bool exact, const EulerRow& r);

// Row a of the stress spectrum (sigma1 + i sigma2, pairs of doubles) and row -a, from which
// the stream function's velocity spectra u and v of row a are formed; mode b of row a pairs
// with mode -b of row -a.
struct ProjectRow {
    const double* p;
    const double* p_mirror;
    double* uh;
    double* vh;
    double kx;
    const double* ky;  // per b
    double eta;
    std::size_t ny;
};

// Row a of the velocity spectra and row -a, reduced to their conjugate-symmetric parts and
// joined as u + i v into row a of the spectrum sent back.
struct JoinRow {
    const double* uh;
    const double* uh_mirror;
    const double* vh;
    const double* vh_mirror;
    double* p;
    std::size_t ny;
};

struct FlowKernels {
    EulerRowUpdate euler_row;
    void (*project_row)(const ProjectRow& r);
    void (*join_row)(const JoinRow& r);
    std::size_t width;  // vertices or modes per vector
    const char* name;
};

const FlowKernels& portable_kernels();
// Null unless this build has the variant and the processor runs it.
const FlowKernels* avx2_kernels();
const FlowKernels* avx512_kernels();
// The widest of them.
const FlowKernels& widest_kernels();

}  // namespace kestrane::flow
