// Loop coordinates: the braid group's action on them, and the entropy they give.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "braid/braid_word.hpp"
#include "braid/entropy.hpp"
#include "braid/loop_coordinates.hpp"
#include "braid/loop_entropy.hpp"
#include "braid_words.hpp"

namespace kestrane {
namespace {

std::vector<double> acted(std::uint64_t n, const std::vector<std::int64_t>& codes, std::vector<double> x) {
    loop_act(word(n, codes), x);
    return x;
}

TEST(LoopCoordinates, TheGeneratorsActAsTheBraidGroup) {
    // Integer coordinates stay integers, so every relation holds exactly.
    std::mt19937_64 gen(5);
    std::uniform_int_distribution<int> coordinate(-12, 12);
    for (std::uint64_t n = 3; n <= 7; ++n) {
        for (int trial = 0; trial < 200; ++trial) {
            std::vector<double> x(2 * (n - 2));
            for (double& v : x) v = coordinate(gen);
            for (std::int64_t i = 1; i < static_cast<std::int64_t>(n); ++i) {
                EXPECT_EQ(acted(n, {i, -i}, x), x);
                EXPECT_EQ(acted(n, {-i, i}, x), x);
                for (std::int64_t j = i + 2; j < static_cast<std::int64_t>(n); ++j) {
                    EXPECT_EQ(acted(n, {i, j}, x), acted(n, {j, i}, x));
                    EXPECT_EQ(acted(n, {i, -j}, x), acted(n, {-j, i}, x));
                }
                if (i + 1 < static_cast<std::int64_t>(n)) {
                    EXPECT_EQ(acted(n, {i, i + 1, i}, x), acted(n, {i + 1, i, i + 1}, x));
                    EXPECT_EQ(acted(n, {-i, -i - 1, -i}, x), acted(n, {-i - 1, -i, -i - 1}, x));
                }
            }
        }
    }
}

TEST(LoopCoordinates, AGeneratorFixesTheCurveRoundItsTwoPunctures) {
    // The curve round punctures i and i+1 crosses the vertical arc between them twice and
    // every other arc symmetrically: a = 0, b_{i-1} = -1, b_i = +1 (where they exist).
    for (std::uint64_t n = 3; n <= 6; ++n) {
        const std::size_t m = n - 2;
        for (std::uint64_t i = 1; i < n; ++i) {
            std::vector<double> x(2 * m, 0.0);
            if (i >= 2) x[m + i - 2] = -1.0;
            if (i <= m) x[m + i - 1] = 1.0;
            for (std::int64_t c : {static_cast<std::int64_t>(i), -static_cast<std::int64_t>(i)}) {
                EXPECT_EQ(acted(n, {c}, x), x) << "n " << n << " code " << c;
                EXPECT_NE(acted(n, repeat({c}, 1), std::vector<double>(2 * m, 1.0)),
                          std::vector<double>(2 * m, 1.0));
            }
        }
    }
}

// ln of the largest real root of x^4 - 2x^3 - 2x + 1, by Newton from above.
double four_strand_minimum() {
    double x = 3.0;
    for (int k = 0; k < 100; ++k) x -= (((x - 2) * x * x - 2) * x + 1) / ((4 * x - 6) * x * x - 2);
    return std::log(x);
}

TEST(LoopEntropy, ExactOnClosedForms) {
    const double golden = kGoldenLog;
    const std::vector<EntropyCase> cases = {
        {3, {1, -2}, golden},
        {3, {-1, 2}, golden},
        {5, {1, -2}, golden},  // idle strands change nothing
        {6, {4, -5}, golden},
        {3, {1, 1, -2, -2}, three_strand_entropy(2, 2)},
        {3, {1, 1, 1, -2}, three_strand_entropy(3, 1)},
        {3, {1, -2, -2, -2}, three_strand_entropy(1, 3)},
        {3, repeat({1, -2}, 7), 7 * golden},
        {4, {1, 2, -3}, four_strand_minimum()},
        {4, {-3, 1, 2}, four_strand_minimum()},
        {4, {-1, -2, 3}, four_strand_minimum()},
        // Two pseudo-Anosov blocks on separate strands: the larger one counts.
        {6, {1, -2, 4, 4, -5, -5}, three_strand_entropy(2, 2)},
    };
    for (const EntropyCase& c : cases) {
        const BraidWord w = word(c.n, c.codes);
        EXPECT_NEAR(loop_topological_entropy(w), c.expected, 1e-10 * c.expected) << to_text(w);
    }
    EXPECT_NEAR(four_strand_minimum(), std::log(2.2966), 2e-5);  // the root, 2.29663, to five places
}

TEST(LoopEntropy, PeriodicAndReducibleBraidsHaveNone) {
    const std::vector<std::pair<std::uint64_t, std::vector<std::int64_t>>> cases = {
        {3, {1, 2}},                     // a third of the full twist
        {3, repeat({1, 2}, 3)},          // the full twist
        {4, {1, 2, 3}},                  // a quarter of it
        {5, {1, 1, 2, 3, 4}},            // the other root
        {4, {1, 2, 3, 1, 2, 1}},         // the half twist
        {3, repeat({1}, 5)},             // a twist round two punctures
        {4, {1, -3}},
        {4, {1, 3, 3, -2, 2}},
        {2, {1}},
        {3, {}},
        {1, {}},
    };
    for (const auto& [n, codes] : cases) {
        EXPECT_EQ(loop_topological_entropy(word(n, codes)), 0.0) << to_text(word(n, codes));
    }
}

TEST(LoopEntropy, ConjugatesAgreeAndBurauIsALowerBound) {
    std::mt19937_64 gen(17);
    for (std::uint64_t n = 3; n <= 6; ++n) {
        std::uniform_int_distribution<std::int64_t> index(1, static_cast<std::int64_t>(n) - 1);
        for (int trial = 0; trial < 12; ++trial) {
            std::vector<std::int64_t> codes(8);
            for (auto& c : codes) c = index(gen) * (gen() % 2 ? 1 : -1);
            const double h = loop_topological_entropy(word(n, codes));
            // A cyclic rotation and a conjugation by a random generator are conjugates.
            std::vector<std::int64_t> rotated(codes.begin() + 3, codes.end());
            rotated.insert(rotated.end(), codes.begin(), codes.begin() + 3);
            const std::int64_t g = index(gen);
            std::vector<std::int64_t> conjugated{g};
            conjugated.insert(conjugated.end(), codes.begin(), codes.end());
            conjugated.push_back(-g);
            for (const auto& other : {rotated, conjugated}) {
                EXPECT_NEAR(loop_topological_entropy(word(n, other)), h, 1e-10 * std::max(h, 1.0));
            }
            const double burau = braid_topological_entropy(word(n, codes));
            EXPECT_LE(burau, h + 1e-9);
            if (n == 3) {
                EXPECT_NEAR(burau, h, 1e-9);  // the Burau bound is sharp on three strands
            }
        }
    }
}

TEST(LoopEntropy, WhereBurauReadsZero) {
    const BraidWord w = word(4, {1, 2, -3});
    EXPECT_EQ(braid_topological_entropy(w), 0.0);
    EXPECT_GT(loop_topological_entropy(w), 0.83);
}

TEST(LoopEntropy, LongWordsBeyondTheRangeOfADouble) {
    // The piece's matrix overflows; the growth of the settled iterate still gives the value.
    const double golden = kGoldenLog;
    EXPECT_NEAR(loop_topological_entropy(word(3, repeat({1, -2}, 600))), 600 * golden, 1e-9 * 600);
    // Past ln(DBL_MAX) = 709.78 in one application of the word: the coordinates are rescaled.
    EXPECT_NEAR(loop_topological_entropy(word(3, repeat({1, -2}, 738))), 738 * golden, 1e-9 * 738);
    EXPECT_NEAR(loop_topological_entropy(word(6, repeat({3, -4}, 5000))), 5000 * golden, 1e-9 * 5000);
    EXPECT_NEAR(loop_topological_entropy(word(4, repeat({1, 2, -3}, 500))), 500 * four_strand_minimum(),
                1e-9 * 500);
}

TEST(LoopEntropy, APollThatSaysStopEndsTheComputation) {
    // The rotation of 200 strands has a period of 200 words, longer than any piece is looked
    // for, so it would run its whole budget.
    std::vector<std::int64_t> codes;
    for (std::int64_t i = 1; i < 200; ++i) codes.push_back(i);
    int asked = 0;
    InterruptPoll poll([&] { return ++asked == 3; }, std::chrono::nanoseconds(0));
    EXPECT_THROW(loop_topological_entropy(word(200, codes), poll), Interrupted);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(loop_topological_entropy(word(200, codes)), 0.0);
}

}  // namespace
}  // namespace kestrane
