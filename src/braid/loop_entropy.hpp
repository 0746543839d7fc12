// The exact topological entropy of a braid from the growth of loop coordinates.
#pragma once

#include "braid/braid_word.hpp"
#include "core/interrupt.hpp"

namespace kestrane {

// log of the dilatation of the braid: the growth factor, per application of the word, of a
// generic lamination under the loop-coordinate action. 0 for periodic and other zero-entropy
// braids, and for fewer than three strands.
//
// A word that never uses sigma_i is two braids side by side, and its entropy the larger of
// theirs, so each such block is measured on its own. On a block of up to 66 strands the value
// is exact to rounding once the iterates settle in one linear piece of the word's map (or of a
// power of it up to the strand count): the dilatation is then an eigenvalue of that piece's
// integer matrix, taken from its eigen-decomposition and checked against the piecewise-linear
// map itself. On a larger block, where that decomposition would cost more than everything
// else, it is the growth of the iterate once its direction has stopped changing (to 1e-12 in
// the L1 norm), which is the dilatation to about that relative accuracy.
//
// The coordinates are carried as mantissas times a power of two, so words of any length and
// entropy are measured without overflow. `poll` is asked between applications of the word and
// every 1024 generators.
double loop_topological_entropy(const BraidWord& w, InterruptPoll poll = {});

}  // namespace kestrane
