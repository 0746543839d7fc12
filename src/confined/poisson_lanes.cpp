// The lock-step conjugate gradient for the build's baseline vectors, and the choice of the
// widest build the processor runs.
#include "confined/poisson_lanes.hpp"

#include <cstdint>

namespace kestrane {

namespace {
#include "confined/poisson_lanes_kernel.hpp"
}  // namespace

LaneSolver baseline_lane_solver() { return &conjugate_gradient; }

LaneSolver lane_solver() {
    static const LaneSolver chosen = [] {
        if (LaneSolver s = avx512_lane_solver()) return s;
        if (LaneSolver s = avx2_lane_solver()) return s;
        return baseline_lane_solver();
    }();
    return chosen;
}

}  // namespace kestrane
