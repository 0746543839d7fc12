// A run of ChaCha12 blocks, G side by side in vectors of G 32-bit lanes (lane l holds block
// counter + l): the rounds of chacha_block.hpp with the same additions, xors and rotations.
// Included by the translation units that build a run for one instruction set; internal
// linkage.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/chacha_block.hpp"

namespace kestrane {
namespace {

// Turns G vectors (vector k: word k of G blocks, block l in lane l) into G vectors holding
// one block's G words each (vector l: words of block l), in place. Each of the log2(G)
// rounds interleaves vector j with vector j + G/2, lanes of the low halves into one vector
// and of the high halves into the next: after log2(G) rounds, lane l of vector k has moved to
// lane k of vector l.
template <class Lanes, int G>
[[gnu::always_inline]] inline void transpose_words(Lanes* v) {
    using Index = decltype(Lanes{} < Lanes{});  // signed 32-bit lanes, as a shuffle takes
    Index low{}, high{};
    for (int m = 0; m < G / 2; ++m) {
        low[2 * m] = m;
        low[2 * m + 1] = G + m;
        high[2 * m] = G / 2 + m;
        high[2 * m + 1] = G + G / 2 + m;
    }
    for (int round = 1; round < G; round *= 2) {
        Lanes next[G];
        for (int j = 0; j < G / 2; ++j) {
            next[2 * j] = __builtin_shuffle(v[j], v[j + G / 2], low);
            next[2 * j + 1] = __builtin_shuffle(v[j], v[j + G / 2], high);
        }
        for (int j = 0; j < G; ++j) v[j] = next[j];
    }
}

template <class Lanes, int G>
void chacha12_run(const std::array<std::uint32_t, 8>& key, std::uint64_t counter,
                  std::size_t count, std::uint32_t* out) {
    // "expand 32-byte k" as four little-endian words; the nonce words stay zero.
    constexpr std::uint32_t sigma[4] = {0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u};
    Lanes input[16];
    for (int k = 0; k < 4; ++k) input[k] = Lanes{} + sigma[k];
    for (int k = 0; k < 8; ++k) input[4 + k] = Lanes{} + key[k];
    input[12] = Lanes{};  // the counter, set for each run below
    input[13] = Lanes{};
    input[14] = Lanes{};
    input[15] = Lanes{};
    for (std::size_t b = 0; b < count; b += G) {
        for (int l = 0; l < G; ++l) {
            const std::uint64_t c = counter + b + static_cast<std::uint64_t>(l);
            input[12][l] = static_cast<std::uint32_t>(c);
            input[13][l] = static_cast<std::uint32_t>(c >> 32);
        }
        Lanes x[16];
        for (int k = 0; k < 16; ++k) x[k] = input[k];
        chacha_rounds(x, 12);
        // The sixteen words in groups of G, each group turned so that a vector holds G
        // consecutive words of one block, stored whole.
        std::uint32_t* blocks = out + 16 * b;
        static_assert(16 % G == 0, "a block's sixteen words come in whole groups");
        for (int g = 0; g < 16; g += G) {
            Lanes words[G];
            for (int k = 0; k < G; ++k) words[k] = x[g + k] + input[g + k];
            transpose_words<Lanes, G>(words);
            for (int l = 0; l < G; ++l) std::memcpy(blocks + 16 * l + g, &words[l], sizeof(Lanes));
        }
    }
}

}  // namespace
}  // namespace kestrane
