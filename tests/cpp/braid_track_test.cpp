/*
 * Tests the path from frames of defect triples (x, y, charge) to a braid word. track_worldlines
 * links each first-frame defect to one defect in every later frame. extract_braid reads signed
 * exchange codes from those worldlines, and braid_word_from_frames chains the two steps. NaN
 * coordinates come back as error results, while frame-count problems are thrown as
 * InternalFailure. Most tests walk a table of named cases under SCOPED_TRACE, so a failure names
 * its case.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "braid/extract.hpp"
#include "braid/track.hpp"
#include "core/error.hpp"

namespace kestrane {
namespace {

using Frame = std::vector<DefectTriple>;

// Runs braid_word_from_frames only to catch a thrown InternalFailure and return its message. A
// call that returns, whether with a value or with an error result, yields "no failure", so this
// helper cannot see returned errors.
std::string failure_text(const std::vector<Frame>& frames) {
    try {
        (void)braid_word_from_frames(frames);
    } catch (const InternalFailure& e) {
        return e.what();
    }
    return "no failure";
}

// Tracking is greedy: worldlines pick in first-frame order, and each takes the nearest unclaimed
// defect by plain Euclidean distance, whatever its charge. In the "earlier worldline" case, (0,0)
// takes (2,0) at distance 2, which leaves (-5,0) for (3,0) at distance 8. That pairing totals 10
// against 6 for the swap. A worldline keeps only (x, y), and an empty first frame gives no
// worldlines.
TEST(BraidTrack, GreedyNearestInWorldlineOrder) {
    struct Case {
        const char* name;
        std::vector<Frame> frames;
        std::vector<Worldline> expected;
    };
    // In "equal distance", (1,0) is 1 away from both (0,0) and (2,0). Worldline 0 claims it first,
    // so worldline 1 gets (5,0).
    const std::vector<Case> cases = {
        {"empty first frame tracks nothing", {{}, {{1, 1, 1}}}, {}},
        {"follows the nearest defect, whatever its charge",
         {{{0, 0, 1}, {10, 0, -1}}, {{9, 1, 1}, {1, -1, -1}}},
         {{{0, 0}, {1, -1}}, {{10, 0}, {9, 1}}}},
        {"equal distance goes to the lower worldline",
         {{{0, 0, 1}, {2, 0, 1}}, {{5, 0, 1}, {1, 0, 1}}},
         {{{0, 0}, {1, 0}}, {{2, 0}, {5, 0}}}},
        {"equally near defects: the first listed wins",
         {{{0, 0, 1}}, {{0, 1, 1}, {1, 0, 1}, {0, -1, 1}}},
         {{{0, 0}, {0, 1}}}},
        {"earlier worldline keeps its choice even when a later one is left worse off",
         {{{0, 0, 1}, {3, 0, 1}}, {{2, 0, 1}, {-5, 0, 1}}},
         {{{0, 0}, {2, 0}}, {{3, 0}, {-5, 0}}}},
        {"surplus defects are dropped",
         {{{0, 0, 1}}, {{7, 7, 1}, {0.5, 0, 1}, {-3, 0, -1}}, {{0.4, 0, 1}}},
         {{{0, 0}, {0.5, 0}, {0.4, 0}}}},
        {"no wrap and no distance limit", {{{0, 0, 1}}, {{1e6, -1e6, 1}}}, {{{0, 0}, {1e6, -1e6}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(track_worldlines(c.frames), c.expected);
    }
}

// n_strands is the number of worldlines but never less than 1. When the x order changes between
// reference frames, each adjacent swap emits plus or minus (left position + 1). The sign is + when
// the strand moving left has the larger y in the later frame. In "positions settle from the left",
// x order s0 s1 s2 becomes s2 s1 s0. s2 passes s1 then s0, giving 2 and 1, and then s1 passes s0,
// giving 2. Every mover is higher, so all three codes are positive.
TEST(BraidExtract, ExchangesFromWorldlines) {
    struct Case {
        const char* name;
        std::vector<Worldline> lines;
        std::uint64_t n_strands;
        std::vector<std::int64_t> codes;
    };
    const std::vector<Case> cases = {
        {"no strands", {}, 1, {}},
        {"one strand", {{{0, 0}, {5, 5}}}, 1, {}},
        {"one frame", {{{0, 0}}, {{1, 1}}, {{2, 2}}}, 3, {}},
        {"strand moving left is above", {{{0, 0}, {1, 0}}, {{1, 1}, {0, 1}}}, 2, {1}},
        {"strand moving left is below", {{{0, 0}, {1, 0}}, {{1, -1}, {0, -1}}}, 2, {-1}},
        {"signs use the later frame's y",
         {{{0, 0}, {1, 0}}, {{1, -1}, {0, 1}}}, 2, {1}},
        // a b c -> c a b: c passes b (index 2) then a (index 1); c is below b, above a.
        {"c bubbles left past b then a",
         {{{0, 0}, {0.1, 0}}, {{1, 2}, {1.1, 2}}, {{2, 1}, {-0.5, 1}}}, 3, {-2, 1}},
        {"positions settle from the left",
         {{{0, 0}, {2, 0}}, {{1, 1}, {1, 1}}, {{2, 2}, {0, 2}}}, 3, {2, 1, 2}},
        {"tied x frame is skipped",
         {{{0, 0}, {5, 0}, {1, 0}}, {{1, 1}, {5, 1}, {0, 1}}}, 2, {1}},
        // Had the tied frame become the reference, s0's trip right would emit.
        {"tied x frame is not a reference",
         {{{0, 0}, {9, 0}, {0, 0}}, {{1, 1}, {2, 1}, {1, 1}}, {{2, 2}, {2, 2}, {2, 2}}}, 3, {}},
        {"tied y frame is skipped and not a reference",
         {{{0, 0}, {1, 3}, {0, 0}}, {{1, 1}, {0, 3}, {1, 1}}}, 2, {}},
        {"back and forth",
         {{{0, 0}, {1, 0}, {0, 0}}, {{1, 1}, {0, 1}, {1, 1}}}, 2, {1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // value() assumes extraction succeeds for every case in this table.
        const BraidWord w = extract_braid(c.lines).value();
        EXPECT_EQ(w.n_strands, c.n_strands);
        EXPECT_EQ(codes(w), c.codes);
    }
}

// End to end, tracking undoes the per-frame listing order and drops surplus defects. n_strands is
// the first frame's defect count, with a floor of 1.
TEST(BraidFromFrames, TracksThenExtracts) {
    struct Case {
        const char* name;
        std::vector<Frame> frames;
        std::uint64_t n_strands;
        std::vector<std::int64_t> codes;
    };
    const std::vector<Case> cases = {
        {"empty first frame", {{}, {{0, 0, 1}, {1, 1, 1}}, {{1, 0, 1}, {0, 1, 1}}}, 1, {}},
        {"single frame of three", {{{0, 0, 1}, {1, 1, 1}, {2, 2, -1}}}, 3, {}},
        {"one defect per frame", {{{0, 0, 1}}, {{3, 3, 1}}, {{-1, 2, 1}}}, 1, {}},
        // Defects listed in a different order each frame; tracking restores identity.
        {"swap, left mover above",
         {{{0, 0, 1}, {1, 1, 1}}, {{0.1, 1, 1}, {0.9, 0, 1}}}, 2, {1}},
        {"swap, left mover below",
         {{{0, 0, 1}, {1, -1, 1}}, {{0.1, -1, 1}, {0.9, 0, 1}}}, 2, {-1}},
        {"a b c -> c a b",
         {{{0, 0, 1}, {1, 1, 1}, {2, 2, 1}}, {{-0.5, 2, 1}, {0.1, 0, 1}, {1.1, 1, 1}}},
         3, {2, 1}},
        {"more defects later",
         {{{0, 0, 1}, {1, 1, 1}}, {{0.1, 1, 1}, {50, 50, 1}, {0.9, 0, 1}}}, 2, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = braid_word_from_frames(c.frames);
        // Asserting first keeps value() from being read off an error result, and it prints the
        // error text if that happens.
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r.value().n_strands, c.n_strands);
        EXPECT_EQ(codes(r.value()), c.codes);
    }
}

// Both the empty series and a later frame with fewer defects than tracked worldlines are thrown,
// not returned. Otherwise failure_text would give "no failure".
TEST(BraidFromFrames, FrameCountFailuresAreInternal) {
    EXPECT_EQ(failure_text({}), "track requires at least one frame");
    EXPECT_EQ(failure_text({{{0, 0, 1}, {1, 1, 1}}, {{0, 0, 1}, {1, 1, 1}}, {{0, 0, 1}}}),
              "frame has 1 defects, fewer than the 2 tracked worldlines");
}

// These failures come back as error results (ok() is false), unlike the thrown frame-count
// failures. Each message names the frame and the defect holding the NaN.
TEST(BraidFromFrames, NaNInAnOrderedOrMatchedFromFrameIsAnErrorNamingFrameAndDefect) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<Frame> frames;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{{{0, 0, 1}, {nan, 1, 1}}}, "frame 0, defect 1 has a NaN coordinate"},
        // The defect index is the one within its frame, after tracking reordered them.
        {{{{0, 0, 1}, {4, 4, 1}}, {{nan, 4, 1}, {0.1, 0, 1}}},
         "frame 1, defect 0 has a NaN coordinate"},
        {{{{0, 0, 1}, {4, 4, 1}}, {{0.1, 0, 1}, {4, nan, 1}}},
         "frame 1, defect 1 has a NaN coordinate"},
        // Skipped for tied y, but tracking matched frame 1 from the NaN position.
        {{{{nan, 0, 1}, {1, 0, 1}}, {{0, 1, 1}, {1, 2, 1}}, {{1, 1, 1}, {0, 2, 1}}},
         "frame 0, defect 0 has a NaN coordinate"},
    };
    for (const Case& c : cases) {
        const auto r = braid_word_from_frames(c.frames);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.message);
    }
}

// Each series contains a NaN yet yields a successful, empty word. In the first series the NaN sits
// in the last frame, so no later frame is matched from it.
TEST(BraidFromFrames, NaNThatIsNeverOrderedIsHarmless) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::vector<Frame>> series = {
        // One strand: nothing is ordered.
        {{{0, 0, 1}}, {{nan, nan, 1}}},
        // A surplus defect is dropped by tracking.
        {{{0, 0, 1}, {4, 4, 1}}, {{0, 0, 1}, {nan, 0, 1}, {4, 4, 1}}},
        // A frame skipped for tied x is never sorted.
        {{{0, 0, 1}, {0, 4, 1}, {5, 5, 1}}, {{0, 0, 1}, {0, 4, 1}, {nan, 5, 1}}},
    };
    for (const auto& frames : series) {
        const auto r = braid_word_from_frames(frames);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(codes(r.value()), std::vector<std::int64_t>{});
    }
}

}  // namespace
}  // namespace kestrane
