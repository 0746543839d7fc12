// Topological entropy of a braid word: log of the spectral radius of its Burau matrix
// at t = -1.
#pragma once

#include <Eigen/Core>

#include "braid/braid_word.hpp"

namespace kestrane {

// M <- M * B(g), where B(g) is the identity except for the block on rows and columns
// i = g.index - 1 and i + 1: [[2, -1], [1, 0]] for sigma, [[0, 1], [-1, 2]] for the
// inverse. Only columns i and i + 1 change, so this is O(rows) rather than a dense
// product.
void burau_right_multiply(Eigen::MatrixXd& m, const Generator& g);

// 0 when the spectral radius is at most 1.001, otherwise its natural log.
double braid_topological_entropy(const BraidWord& w);

}  // namespace kestrane
