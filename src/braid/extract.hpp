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
// later frame, its inverse otherwise. Fewer than two worldlines give (1, []). Worldlines
// of unequal length are an internal failure. A NaN coordinate is an error naming the frame
// and the defect (0-based) in a frame that is ordered (not skipped), and in any frame but
// the last whether ordered or not, since tracking matched the next frame from it.
Result<BraidWord, std::string> extract_braid(const std::vector<Worldline>& lines);

// Tracks the frames into worldlines and extracts their braid. The frame-count failures of
// tracking are internal failures; NaN is reported by the extraction as above.
Result<BraidWord, std::string> braid_word_from_frames(
    const std::vector<std::vector<DefectTriple>>& frames);

}  // namespace kestrane
