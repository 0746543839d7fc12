// Loop coordinates of curves in the n-punctured disk and the braid group's action on them.
//
// The punctures sit on a horizontal line. A system of closed curves is described by 2n - 4
// numbers a_1..a_{n-2}, b_1..b_{n-2}, half-differences of its crossings with the vertical arcs
// above and below each inner puncture (a) and with the vertical arcs between neighbouring
// punctures (b). Every braid generator acts on them by a piecewise-linear map, integral and
// homogeneous of degree one, so the action extends to real vectors (measured laminations)
// and the length of the image of a generic lamination grows like the braid's dilatation.
#pragma once

#include <cstdint>
#include <vector>

#include "braid/braid_word.hpp"

namespace kestrane {

// The branches a piecewise-linear map took, one bit per max(x, 0) or min(x, 0), in the order
// taken. Recording them along one point and replaying them elsewhere applies the linear map
// of that point's piece.
struct LoopBranches {
    std::vector<std::uint8_t> taken;
    std::size_t cursor = 0;
    bool replay = false;
};

// Applies the generator to the coordinates x = (a_1..a_{n-2}, b_1..b_{n-2}) in place.
// With `branches` null the map is the plain piecewise-linear one; otherwise its branch choices
// are recorded (or, in replay mode, replayed).
void loop_act(const Generator& g, std::uint64_t n_strands, std::vector<double>& x,
              LoopBranches* branches = nullptr);

// The whole word, generators in order.
void loop_act(const BraidWord& w, std::vector<double>& x, LoopBranches* branches = nullptr);

// The largest magnitude among the coordinates the generator moves (those of the one or two
// inner punctures beside the strands it exchanges); every other coordinate it leaves as it was.
double moved_magnitude(const Generator& g, std::uint64_t n_strands, const std::vector<double>& x);

}  // namespace kestrane
