// The ChaCha12 stream is the block function's output, block after block, whatever way the
// generator batches its blocks internally.
#include <gtest/gtest.h>

#include <vector>

#include "core/chacha_wide.hpp"
#include "core/rng.hpp"

namespace {

TEST(ChaCha12Stream, WordsFollowTheBlocksInOrder) {
    for (std::uint64_t seed : {0ull, 42ull, 0xFFFFFFFFFFFFFFFFull}) {
        kestrane::ChaCha12 stream(seed);
        for (std::uint64_t block = 0; block < 21; ++block) {
            const auto words = kestrane::ChaCha12::block(stream.key(), block);
            for (std::uint32_t word : words) ASSERT_EQ(stream.next_u32(), word) << seed << " " << block;
        }
    }
}

TEST(ChaCha12Stream, EveryBuildOfTheBlockRunsGivesTheBlocks) {
    const kestrane::ChaCha12 stream(99);
    for (const kestrane::ChaChaRun* run : {kestrane::avx2_chacha_run(), kestrane::avx512_chacha_run()}) {
        if (run == nullptr) continue;
        // A counter whose low word wraps inside the run.
        const std::uint64_t first = (std::uint64_t{1} << 32) - 3;
        std::vector<std::uint32_t> words(16 * 2 * run->group);
        run->run(stream.key(), first, 2 * run->group, words.data());
        for (std::size_t b = 0; b < 2 * run->group; ++b) {
            const auto block = kestrane::ChaCha12::block(stream.key(), first + b);
            for (int k = 0; k < 16; ++k) ASSERT_EQ(words[16 * b + k], block[k]) << run->group << " " << b;
        }
    }
}

TEST(ChaCha12Stream, FillGivesTheWordsOfSingleDraws) {
    // From every offset within a buffer of blocks, runs that end inside a block, on a block
    // boundary and after many runs of blocks side by side.
    for (std::size_t skip : {0u, 1u, 15u, 16u, 63u, 64u, 65u}) {
        for (std::size_t count : {0u, 1u, 16u, 17u, 64u, 255u, 256u, 257u, 1000u, 4099u}) {
            kestrane::ChaCha12 one(7), many(7);
            for (std::size_t k = 0; k < skip; ++k) {
                one.next_u32();
                many.next_u32();
            }
            std::vector<std::uint32_t> words(count);
            many.fill(words.data(), count);
            for (std::size_t k = 0; k < count; ++k) ASSERT_EQ(words[k], one.next_u32()) << skip << " " << count << " " << k;
            // And the stream goes on in step.
            ASSERT_EQ(many.next_u64(), one.next_u64()) << skip << " " << count;
        }
    }
}

}  // namespace
