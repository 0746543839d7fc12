// The portable build of the 2D flow loops (one vertex or mode at a time) and the choice of the
// widest build the processor runs.
#include "grid2d/flow_rows.hpp"
#include "grid2d/flow_row_kernels.hpp"

namespace kestrane::flow {

const FlowKernels& portable_kernels() {
    using One = long long;  // no shuffles at width 1
    static constexpr FlowKernels kernels{&euler_row<double, One, 1>, &project_row<double, One, 1>,
                                         &join_row<double, One, 1>, 1, "portable"};
    return kernels;
}

const FlowKernels& widest_kernels() {
    static const FlowKernels* const chosen = [] {
        if (const FlowKernels* k = avx512_kernels()) return k;
        if (const FlowKernels* k = avx2_kernels()) return k;
        return &portable_kernels();
    }();
    return *chosen;
}

}  // namespace kestrane::flow
