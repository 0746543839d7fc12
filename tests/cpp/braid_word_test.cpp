/*
 * Tests BraidWord: how make_braid_word validates its input and words its errors, the mapping
 * between signed codes and Generator values, text forms, equality, permutation, exponent sum and
 * fundamental period. The word() helper throws on invalid input, so every table built with it must
 * hold valid codes. A word assembled directly, bypassing make_braid_word, is still checked when
 * permutation reads it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "braid/braid_word.hpp"
#include "braid_words.hpp"
#include "core/error.hpp"

namespace kestrane {
namespace {

// The strand count is checked before any code, so n = 0 with codes {0, 7} reports the strands.
// Codes are then checked in order, and the first bad one is reported: {1, 0, 5} names 0, not 5.
// With 1 <= |code| < n, a one-strand word can only be empty. INT64_MIN is rejected and printed in
// full.
TEST(BraidWord, ConstructionChecksStrandsThenEachCodeInOrder) {
    struct Case {
        std::uint64_t n;
        std::vector<std::int64_t> codes;
        std::string error;
    };
    const std::string range = " strands (need 1 <= |code| < n_strands)";
    const std::vector<Case> cases = {
        {0, {}, "n_strands must be >= 1"},
        {0, {0, 7}, "n_strands must be >= 1"},
        {1, {1}, "generator code 1 out of range for 1" + range},
        {3, {1, 0, 5}, "generator code 0 out of range for 3" + range},
        {3, {2, -3, 0}, "generator code -3 out of range for 3" + range},
        {4, {INT64_MIN}, "generator code -9223372036854775808 out of range for 4" + range},
    };
    for (const Case& c : cases) {
        const auto r = make_braid_word(c.n, c.codes);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }

    const BraidWord w = word(4, {3, -1, -3, 2});
    // A code c becomes Generator{|c|, c < 0}, and codes() turns the generators back into the same
    // signed list.
    EXPECT_EQ(w.generators, (std::vector<Generator>{{3, false}, {1, true}, {3, true}, {2, false}}));
    EXPECT_EQ(codes(w), (std::vector<std::int64_t>{3, -1, -3, 2}));
    EXPECT_TRUE(make_braid_word(1, std::vector<std::int64_t>{}).ok());
}

TEST(BraidWord, TextForms) {
    EXPECT_EQ(to_text(word(3, {1, -2})), "{sigma_1 sigma_2^-1}");
    EXPECT_EQ(to_repr(word(3, {1, -2})), "BraidWord(n_strands=3, {sigma_1 sigma_2^-1})");
    EXPECT_EQ(to_text(word(5, {})), "{}");
    EXPECT_EQ(to_repr(word(1, {})), "BraidWord(n_strands=1, {})");
    EXPECT_EQ(to_text(word(12, {-11})), "{sigma_11^-1}");
}

TEST(BraidWord, EqualityNeedsSameStrandsAndGenerators) {
    EXPECT_EQ(word(3, {1, -2}), word(3, {1, -2}));
    EXPECT_NE(word(3, {1, -2}), word(4, {1, -2}));
    EXPECT_NE(word(3, {1, -2}), word(3, {1, 2}));
    EXPECT_NE(word(3, {1, -2}), word(3, {-2, 1}));
}

// An inverse moves strands the same way, so {1, -2} and {1, 2} share the permutation {2, 0, 1};
// only the exponent sum differs (0 against 2). The exponent sum counts positive codes minus
// negative ones: {-2, -1, -1} gives -3.
TEST(BraidWord, PermutationAndExponentSum) {
    struct Case {
        std::uint64_t n;
        std::vector<std::int64_t> codes;
        std::vector<std::uint64_t> perm;
        std::int64_t exponent_sum;
    };
    const std::vector<Case> cases = {
        {3, {1, -2}, {2, 0, 1}, 0},
        {3, {1, 2}, {2, 0, 1}, 2},
        {3, {1}, {1, 0, 2}, 1},
        {3, {}, {0, 1, 2}, 0},
        {1, {}, {0}, 0},
        {3, {-2, -1, -1}, {0, 2, 1}, -3},
        // Strand at position 0 travels to the far end; the rest shift down.
        {4, {1, 2, 3}, {3, 0, 1, 2}, 3},
        {4, {3, 2, 1}, {1, 2, 3, 0}, 3},
    };
    for (const Case& c : cases) {
        const BraidWord w = word(c.n, c.codes);
        EXPECT_EQ(permutation(w), c.perm) << to_text(w);
        EXPECT_EQ(exponent_sum(w), c.exponent_sum) << to_text(w);
    }
}

// The period is the shortest leading block whose repeats cover the word, and the last repeat may
// be partial: {1, -2, 1, -2, 1} gives {1, -2}. A word with no shorter period returns itself, and
// the empty word returns empty.
TEST(BraidWord, FundamentalPeriod) {
    struct Case {
        std::vector<std::int64_t> codes;
        std::vector<std::int64_t> period;
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{2}, {2}},
        {{1, -2, 1, -2}, {1, -2}},
        {{1, -2, 1, -2, 1}, {1, -2}},
        {{1, 2, 1}, {1, 2, 1}},
        {{1, 1, 1}, {1}},
        {{1, -1, 1, -1}, {1, -1}},  // the inverse flag counts
        {{1, 2, 3, 1, 2, 3, 1, 2}, {1, 2, 3}},
        {{1, 2, 1, 2, 1, 3}, {1, 2, 1, 2, 1, 3}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fundamental_period(word(4, c.codes)), c.period) << to_text(word(4, c.codes));
    }
}

// Brace construction skips make_braid_word's checks. Index 2 is out of range for 2 strands, and
// permutation throws instead of indexing past its strands.
TEST(BraidWord, HandBuiltWordWithBadIndexFailsInsteadOfReadingOutOfBounds) {
    const BraidWord bad{2, {{2, false}}};
    EXPECT_THROW(permutation(bad), InternalFailure);
}

}  // namespace
}  // namespace kestrane
