// A run of ChaCha12 blocks, G side by side in vectors of G 32-bit lanes (lane l holds block
// counter + l): the rounds of chacha_block.hpp with the same additions, xors and rotations.
// Included by the translation units that build a run for one instruction set; internal
// linkage.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/chacha_block.hpp"

namespace kestrane {
namespace {

template <class Lanes, int G>
void chacha12_run(const std::array<std::uint32_t, 8>& key, std::uint64_t counter,
                  std::size_t count, std::uint32_t* out) {
    // "expand 32-byte k" as four little-endian words; the nonce words stay zero.
    constexpr std::uint32_t sigma[4] = {0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u};
    Lanes input[16];
    for (int k = 0; k < 4; ++k) input[k] = Lanes{} + sigma[k];
    for (int k = 0; k < 8; ++k) input[4 + k] = Lanes{} + key[k];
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
        std::uint32_t* blocks = out + 16 * b;
        for (int k = 0; k < 16; ++k) {
            const Lanes sum = x[k] + input[k];
            for (int l = 0; l < G; ++l) blocks[16 * l + k] = sum[l];
        }
    }
}

}  // namespace
}  // namespace kestrane
