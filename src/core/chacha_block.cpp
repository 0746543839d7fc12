/*
 * Computes a ChaCha block by running the rounds on a copy of the state, then adding the input
 * back.
 */
#include "core/chacha_block.hpp"

namespace kestrane {

std::array<std::uint32_t, 16> chacha_block(const std::array<std::uint32_t, 16>& input,
                                           int rounds) {
    std::array<std::uint32_t, 16> x = input;
    chacha_rounds(x.data(), rounds);
    for (int k = 0; k < 16; ++k) x[k] += input[k];
    return x;
}

}  // namespace kestrane
