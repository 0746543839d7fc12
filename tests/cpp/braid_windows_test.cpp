// Braid windows: frames linked defect by defect, cut where defects come and go.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "braid/extract.hpp"
#include "braid/windows.hpp"

namespace kestrane {
namespace {

using Frame = std::vector<DefectTriple>;

// `n` frames of defects turning rigidly about (cx, cy): defect k starts at angle a[k] and
// radius r[k] and the whole set turns by `turn` over the frames.
std::vector<Frame> stirred(std::size_t n, double cx, double cy, const std::vector<double>& r,
                           const std::vector<double>& a, double turn, const std::vector<std::int64_t>& charge) {
    std::vector<Frame> frames(n);
    for (std::size_t t = 0; t < n; ++t) {
        const double phase = turn * static_cast<double>(t) / static_cast<double>(n - 1);
        for (std::size_t k = 0; k < r.size(); ++k) {
            frames[t].push_back({cx + r[k] * std::cos(a[k] + phase), cy + r[k] * std::sin(a[k] + phase), charge[k]});
        }
    }
    return frames;
}

std::vector<BraidWindow> windows(const std::vector<Frame>& frames, double max_step,
                                 std::optional<std::array<double, 2>> box = std::nullopt) {
    auto r = braid_windows(frames, max_step, box);
    if (!r.ok()) throw std::runtime_error(r.error());
    return r.value();
}

TEST(BraidWindows, WithoutTiesOrChangesOneWindowReadsAsTheWholeRun) {
    // Three defects off any common line turning by 1.3 turns: one window, the same word as the
    // extraction of the whole run.
    const auto frames = stirred(40, 5.0, 5.0, {1.0, 2.1, 3.3}, {0.1, 2.3, 4.4}, 2.6 * std::numbers::pi, {1, -1, 1});
    const auto w = windows(frames, 1.0);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].first_frame, 0u);
    EXPECT_EQ(w[0].last_frame, 39u);
    EXPECT_EQ(w[0].word, braid_word_from_frames(frames).value());
    EXPECT_GT(w[0].word.generators.size(), 3u);
}

TEST(BraidWindows, APairCreatedAndAnnihilatedCutsTheRunInThree) {
    auto frames = stirred(30, 5.0, 5.0, {1.0, 2.1, 3.3}, {0.1, 2.3, 4.4}, 2 * std::numbers::pi, {1, -1, 1});
    for (std::size_t t = 10; t < 20; ++t) {
        const double s = 0.02 * static_cast<double>(t - 10);  // the pair drifts apart
        frames[t].push_back({9.0 - s, 1.0, 1});
        frames[t].insert(frames[t].begin(), {9.0 + s, 1.0, -1});
    }
    const auto w = windows(frames, 1.0);
    ASSERT_EQ(w.size(), 3u);
    const std::size_t expected[3][3] = {{0, 9, 3}, {10, 19, 5}, {20, 29, 3}};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(w[k].first_frame, expected[k][0]);
        EXPECT_EQ(w[k].last_frame, expected[k][1]);
        EXPECT_EQ(w[k].word.n_strands, expected[k][2]);
    }
}

TEST(BraidWindows, ExactlyCollinearRodsLoseNoFrame) {
    // Three defects on a rod turning by half a turn about its middle: at the start they share
    // y, half-way they share x. Every frame counts, and the word is a half twist (each pair
    // exchanged once, all in one sense).
    const auto frames = stirred(9, 0.0, 0.0, {2.0, 0.0, 2.0}, {0.0, 0.0, std::numbers::pi}, std::numbers::pi, {1, 1, -1});
    const auto w = windows(frames, 1.8);
    ASSERT_EQ(w.size(), 1u);
    const BraidWord& word = w[0].word;
    EXPECT_EQ(word.generators.size(), 3u);
    EXPECT_EQ(std::abs(exponent_sum(word)), 3);
    EXPECT_EQ(permutation(word), (std::vector<std::uint64_t>{2, 1, 0}));
    // Turning on to a full turn gives the full twist: every pair exchanged twice.
    const auto full = windows(stirred(17, 0.0, 0.0, {2.0, 0.0, 2.0}, {0.0, 0.0, std::numbers::pi},
                                      2 * std::numbers::pi, {1, 1, -1}), 1.8);
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(std::abs(exponent_sum(full[0].word)), 6);
}

TEST(BraidWindows, ShiftedAcrossAPeriodicBoxAsIfUnwrapped) {
    // The stirred defects also drift along x and y through a 10 x 8 box: read with the box,
    // the wrapped positions give the windows of the unwrapped ones.
    auto frames = stirred(50, 5.0, 4.0, {1.0, 2.1, 3.2}, {0.1, 2.3, 4.4}, 3 * std::numbers::pi, {1, -1, 1});
    auto wrapped = frames;
    for (std::size_t t = 0; t < frames.size(); ++t) {
        for (std::size_t k = 0; k < frames[t].size(); ++k) {
            frames[t][k].x += 0.37 * static_cast<double>(t);
            frames[t][k].y -= 0.21 * static_cast<double>(t);
            wrapped[t][k].x = frames[t][k].x - 10.0 * std::floor(frames[t][k].x / 10.0);
            wrapped[t][k].y = frames[t][k].y - 8.0 * std::floor(frames[t][k].y / 8.0);
        }
    }
    const auto plain = windows(frames, 1.5);
    const auto boxed = windows(wrapped, 1.5, std::array<double, 2>{10.0, 8.0});
    ASSERT_EQ(plain.size(), 1u);
    ASSERT_EQ(boxed.size(), 1u);
    EXPECT_EQ(boxed[0].word, plain[0].word);
    EXPECT_EQ(boxed[0].last_frame, 49u);
    // Without the box the jumps across the seam break the run.
    EXPECT_GT(windows(wrapped, 1.5).size(), 1u);
}

TEST(BraidWindows, AClusterAcrossTheSeamIsOneCluster) {
    // Stirred about the corner of a 10 x 10 box, its defects wrapped into the box: the cluster
    // straddles both seams from the first frame and reads as it does unwrapped.
    const auto frames = stirred(40, 0.0, 0.0, {1.0, 2.1, 3.3}, {0.1, 2.3, 4.4}, 2.6 * std::numbers::pi, {1, -1, 1});
    auto wrapped = frames;
    for (Frame& f : wrapped) {
        for (DefectTriple& d : f) {
            d.x -= 10.0 * std::floor(d.x / 10.0);
            d.y -= 10.0 * std::floor(d.y / 10.0);
        }
    }
    const auto plain = windows(frames, 1.0);
    const auto boxed = windows(wrapped, 1.0, std::array<double, 2>{10.0, 10.0});
    ASSERT_EQ(plain.size(), 1u);
    ASSERT_EQ(boxed.size(), 1u);
    EXPECT_EQ(boxed[0].word, plain[0].word);
    EXPECT_GT(plain[0].word.generators.size(), 3u);
    // Its radius is 3.3: in a box of 6.5 the stirring spans a box length and is left out, or
    // refused when asked.
    const std::array<double, 2> small{6.5, 6.5};
    EXPECT_TRUE(windows(frames, 1.0, small).empty());
    const auto refused = braid_windows(frames, 1.0, small, WrapRule::refuse);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("winds round the periodic box"), std::string::npos);
    const auto kept = braid_windows(frames, 1.0, small, WrapRule::keep);
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept.value().size(), 1u);
}

TEST(BraidWindows, ChargesAreKeptAndShortRunsLeftOut) {
    // A +1/2 and a -1/2 that cross paths: each goes on to the defect of its own charge even
    // where the other one is nearer.
    const std::vector<Frame> crossing = {{{0.0, 0.0, 1}, {1.0, 0.5, -1}}, {{0.9, 0.1, 1}, {0.1, 0.4, -1}}};
    const auto w = windows(crossing, 2.0);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].word.generators.size(), 1u);
    // One frame, one defect, or nothing at all: no window.
    EXPECT_TRUE(windows({crossing[0]}, 2.0).empty());
    EXPECT_TRUE(windows({{{0, 0, 1}}, {{0.1, 0, 1}}, {{0.2, 0, 1}}}, 1.0).empty());
    EXPECT_TRUE(windows({}, 1.0).empty());
    // A defect that jumps further than max_step ends the window.
    const auto jump = windows({{{0, 0, 1}, {5, 5, 1}}, {{0.1, 0, 1}, {5, 5, 1}}, {{3, 0, 1}, {5, 5, 1}}}, 1.0);
    ASSERT_EQ(jump.size(), 1u);
    EXPECT_EQ(jump[0].last_frame, 1u);
}

TEST(BraidWindows, BadInputIsNamed) {
    const std::vector<Frame> frames = {{{0, 0, 1}, {1, 1, 1}}, {{0, std::nan(""), 1}, {1, 1, 1}}};
    const auto message = [](const std::vector<Frame>& f, double step, std::optional<std::array<double, 2>> box) {
        auto r = braid_windows(f, step, box);
        return r.ok() ? std::string("ok") : r.error();
    };
    EXPECT_EQ(message(frames, 1.0, std::nullopt), "frame 1, defect 0: coordinates must be finite, got (0.0, NaN)");
    EXPECT_EQ(message({}, 0.0, std::nullopt), "max_step must be positive and finite, got 0.0");
    EXPECT_EQ(message({}, std::nan(""), std::nullopt), "max_step must be positive and finite, got NaN");
    EXPECT_EQ(message({}, 1.0, std::array<double, 2>{10.0, -1.0}),
              "box lengths must be positive and finite, got (10.0, -1.0)");
    EXPECT_EQ(message({}, 3.0, std::array<double, 2>{10.0, 6.0}),
              "max_step must be less than half the smaller box length (3.0), got 3.0");
}

}  // namespace
}  // namespace kestrane
