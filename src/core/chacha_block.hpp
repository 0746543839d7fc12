// The ChaCha block function over a full 16-word input state, with any even number of
// rounds. ChaCha12 in rng.hpp is the library's user; the round count stays a parameter so
// the structure can be checked against published 20-round vectors.
#pragma once

#include <array>
#include <cstdint>

namespace kestrane {

// Runs `rounds` rounds (column and diagonal rounds alternating) and adds the input back.
std::array<std::uint32_t, 16> chacha_block(const std::array<std::uint32_t, 16>& input,
                                           int rounds);

}  // namespace kestrane
