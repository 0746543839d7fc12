// The ChaCha12 stream is the block function's output, block after block, whatever way the
// generator batches its blocks internally.
#include <gtest/gtest.h>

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

}  // namespace
