// Runs of consecutive ChaCha12 blocks computed many side by side, for generators that want
// many words at once (ChaCha12::fill). Every build gives the words of ChaCha12::block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrane {

struct ChaChaRun {
    // Blocks counter .. counter + count - 1 under `key` (zero nonce), 16 words each, in order,
    // into out; count a multiple of `group`.
    void (*run)(const std::array<std::uint32_t, 8>& key, std::uint64_t counter, std::size_t count,
                std::uint32_t* out);
    std::size_t group;  // blocks side by side
};

// Null unless this build has the variant and the processor runs it.
const ChaChaRun* avx2_chacha_run();
const ChaChaRun* avx512_chacha_run();

}  // namespace kestrane
