// The lock-step conjugate gradient of the Poisson solver: kLanes solves with one operator
// and one preconditioner advanced together, each lane performing exactly the operations of
// a lone solve in the same order, so that each lane's answer has the bits a solve of its
// own would have. The lanes share the pass over the operator and over the factor, which is
// where a lone solve spends its time. Compiled once per instruction set (each lane element
// an ordinary IEEE operation, nothing contracted, so the bits do not depend on which one the
// processor runs).
#pragma once

#include <cstddef>
#include <vector>

namespace kestrane {

// Two vectors of eight a vertex: each step of a triangular solve then feeds two independent
// chains of operations, which is what keeps a wide vector unit busy.
inline constexpr std::size_t kPoissonLanes = 16;

// The lanes of one vertex, side by side: two cache lines.
struct alignas(64) LaneBlock {
    double lane[kPoissonLanes];
};

// A sparse Cholesky factor as plain arrays: the ordering, its inverse and the columns of L
// in the factor's own entry order, each column's diagonal entry set apart.
struct FactorColumns {
    std::vector<int> perm, perm_inverse;
    std::vector<std::size_t> start;  // the entries below the diagonal of column j: [start[j], start[j + 1])
    std::vector<int> row;
    std::vector<double> value;
    std::vector<double> diagonal;
};

// Everything the kernels read, as plain pointers: a kernel is compiled for a wider
// instruction set than the rest of the library and so calls nothing shared with it.
struct LaneSystem {
    std::size_t n = 0;
    // The operator, compressed rows.
    const int* outer = nullptr;
    const int* inner = nullptr;
    const double* values = nullptr;
    // The preconditioner: the factor's solve P^-1 L^-T L^-1 P when there is a factor, else
    // `fallback(context, r, z)`, which the caller provides.
    const int* perm = nullptr;
    const int* perm_inverse = nullptr;
    const std::size_t* start = nullptr;
    const int* row = nullptr;
    const double* value = nullptr;
    const double* diagonal = nullptr;
    void (*fallback)(const void* context, const LaneBlock* r, LaneBlock* z) = nullptr;
    const void* fallback_context = nullptr;
    // Zeroed in the answer.
    const std::size_t* dirichlet = nullptr;
    std::size_t n_dirichlet = 0;
};

// Solves A x = b for every lane from the x given, with the stopping rule of the lone
// solve (relative tolerance `tol`, at most 10 n + 100 iterations, a vanishing p.Ap).
// `work` holds 5 n blocks.
using LaneSolver = void (*)(const LaneSystem&, const LaneBlock* b, LaneBlock* x, LaneBlock* work, double tol);

// The build for this processor: the widest of the ones below that it runs.
LaneSolver lane_solver();

// The build for the baseline vectors, which every processor runs, and the builds for wider
// vectors, nullptr where the processor (or the compiler) has none.
LaneSolver baseline_lane_solver();
LaneSolver avx512_lane_solver();
LaneSolver avx2_lane_solver();

}  // namespace kestrane
