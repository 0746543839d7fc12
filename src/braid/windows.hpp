// Braids from defect trajectories whose defects come and go: frames linked defect by defect,
// cut into windows in which every defect lives throughout, each window read as a braid.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "braid/braid_word.hpp"
#include "core/defect_triple.hpp"
#include "core/result.hpp"

namespace kestrane {

struct BraidWindow {
    std::size_t first_frame = 0;
    std::size_t last_frame = 0;  // inclusive
    BraidWord word;
};

// Links each frame to the next: a defect moves to a defect of the same charge at most
// `max_step` away (through the periodic boundary when `box` holds the periodic lengths),
// pairs taken nearest first (ties to the lower indices). Two frames are continuous when every
// defect of both is linked. The frames are cut into maximal runs of continuous frames; a run
// of at least two frames and two defects is a window. Its strands are the defects of its
// first frame, their positions unwrapped across the box, and its word is read as the braid
// extraction reads worldlines, along the first of a fixed list of directions in which no two
// defects of one frame share a coordinate, so that no frame is skipped for a tie.
//
// In a periodic box a window is read as in an open box: its first frame is unwrapped so that
// its defects lie side by side (the cut through the box moved into the widest gap between them
// along each axis), and every step is followed from there. A window whose defects come to span
// a whole box length along an axis no longer fits in one box: some strand has gone round the
// box relative to another, a braid the open box cannot hold. `on_wrap` says what becomes of
// such a window: left out (skip), an error naming it (refuse), or read all the same (keep).
//
// Errors name the offending value: max_step or box not positive and finite, max_step not
// below half the smaller box length, a coordinate that is not finite (frame and defect).
enum class WrapRule { skip, refuse, keep };

Result<std::vector<BraidWindow>, std::string> braid_windows(
    const std::vector<std::vector<DefectTriple>>& frames, double max_step,
    const std::optional<std::array<double, 2>>& box, WrapRule on_wrap = WrapRule::skip);

}  // namespace kestrane
