// Braid extraction: reads the exchanges of neighbouring strands, in increasing-x order,
// off a set of worldlines, and the whole frames-to-word pipeline.
#pragma once

#include <string>
#include <vector>

#include "braid/braid_word.hpp"
#include "braid/track.hpp"
#include "core/defect_triple.hpp"
#include "core/result.hpp"

namespace kestrane {

// Frames where two strands share an x or a y are skipped. Between retained frames each
// change of x order is bubbled into adjacent exchanges, settling positions from the left;
// an exchange is sigma_k when the strand moving towards smaller x has the larger y in the
// later frame, its inverse otherwise. Fewer than two worldlines give (1, []). All
// worldlines must have the same length and no NaN coordinate.
BraidWord extract_braid(const std::vector<Worldline>& lines);

// Tracks the frames into worldlines and extracts their braid. A NaN coordinate anywhere
// is reported as an error string naming frame and defect (0-based) before any tracking;
// the frame-count failures of tracking are internal failures.
Result<BraidWord, std::string> braid_word_from_frames(
    const std::vector<std::vector<DefectTriple>>& frames);

}  // namespace kestrane
