/*
 * Tests braid_topological_entropy against closed forms, periodic and reducible words, and words
 * whose products overflow a double. It also tests burau_right_multiply, step by step, against a
 * dense product of the generator matrices.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include <Eigen/Core>

#include "braid/braid_word.hpp"
#include "braid_words.hpp"
#include "braid/entropy.hpp"
#include "core/error.hpp"

namespace kestrane {
namespace {

TEST(BraidEntropy, MatchesClosedFormsOnATableOfWords) {
    const double golden = kGoldenLog;
    const std::vector<EntropyCase> cases = {
        {3, {1, -2}, golden},
        {3, {-2, 1}, golden},
        {3, {-1, 2}, golden},
        {5, {1, -2}, golden},                              // idle strands change nothing
        {3, {1, 1, -2, -2}, three_strand_entropy(2, 2)},   // ln(3 + 2 sqrt 2)
        {3, {1, 1, 1, -2}, three_strand_entropy(3, 1)},
        {3, {1, -2, -2, -2}, three_strand_entropy(1, 3)},
        {3, repeat({1, -2}, 3), 3 * golden},               // entropy of a power scales
        // Periodic or reducible braids: spectral radius 1.
        {3, repeat({1, 2}, 3), 0.0},
        {3, {1, 2}, 0.0},
        {2, {1}, 0.0},
        {2, repeat({-1}, 9), 0.0},
        {4, {1, -3}, 0.0},
        {3, {}, 0.0},
        {1, {}, 0.0},
    };
    for (const EntropyCase& c : cases) {
        const BraidWord w = word(c.n, c.codes);
        // to_text(w) names the failing word in the message.
        EXPECT_NEAR(braid_topological_entropy(w), c.expected, 1e-12) << to_text(w);
    }
    // The simplest pseudo-Anosov word must match exactly, not just to 1e-12.
    EXPECT_DOUBLE_EQ(braid_topological_entropy(word(3, {1, -2})), golden);
}

TEST(BraidEntropy, LongWordsBeyondDoubleRangeStillScale) {
    // The product's entries reach about 10^418 here, past the largest double.
    const BraidWord w = word(3, repeat({1, -2}, 1000));
    // 1000 repetitions, so linear scaling gives 1000 times the single word's entropy, held to
    // 1e-9.
    EXPECT_NEAR(braid_topological_entropy(w), 1000 * 0.9624236501192069, 1e-9);
}

TEST(BraidEntropy, ColumnUpdateEqualsDenseProductExactly) {
    // Fixed seed, so the random generator sequence is reproducible.
    std::mt19937_64 rng(20240611);
    for (std::uint64_t n : {2u, 3u, 5u, 8u}) {
        std::uniform_int_distribution<std::uint64_t> index(1, n - 1);
        std::bernoulli_distribution inverse(0.5);
        Eigen::MatrixXd fast = Eigen::MatrixXd::Identity(n, n);
        Eigen::MatrixXd dense = fast;
        for (int step = 0; step < 25; ++step) {
            const Generator g{index(rng), inverse(rng)};
            // Generator indices are 1-based; matrix indices are 0-based.
            const auto i = static_cast<Eigen::Index>(g.index - 1);
            Eigen::MatrixXd b = Eigen::MatrixXd::Identity(n, n);
            // The two 2x2 blocks are mutually inverse: [[2,-1],[1,0]] times [[0,1],[-1,2]] is the
            // identity.
            if (!g.inverse) {
                b(i, i) = 2;  b(i, i + 1) = -1;
                b(i + 1, i) = 1;  b(i + 1, i + 1) = 0;
            } else {
                b(i, i) = 0;  b(i, i + 1) = 1;
                b(i + 1, i) = -1;  b(i + 1, i + 1) = 2;
            }
            // eval() writes the product to a temporary before assigning, avoiding aliasing with
            // dense.
            dense = (dense * b).eval();
            burau_right_multiply(fast, g);
            // Entries stay small integers, so exact equality is expected.
            ASSERT_TRUE(fast == dense) << "n = " << n << ", step " << step;
        }
    }
}

TEST(BraidEntropy, IndexOutsideTheMatrixIsAnInternalFailure) {
    Eigen::MatrixXd m = Eigen::MatrixXd::Identity(3, 3);
    // On a 3x3 matrix, index 3 would reach column 3 and index 0 would map to column -1; both must
    // throw.
    EXPECT_THROW(burau_right_multiply(m, {3, false}), InternalFailure);
    EXPECT_THROW(burau_right_multiply(m, {0, true}), InternalFailure);
}

}  // namespace
}  // namespace kestrane
