// The ChaCha block function over a full 16-word input state, with any even number of
// rounds. ChaCha12 in rng.hpp is the library's user; the round count stays a parameter so
// the structure can be checked against published 20-round vectors.
#pragma once

#include <array>
#include <cstdint>

namespace kestrane {

template <class Word>
[[gnu::always_inline]] inline Word chacha_rotl(Word v, int n) {
    return (v << n) | (v >> (32 - n));
}

template <class Word>
[[gnu::always_inline]] inline void chacha_quarter(Word* x, int a, int b, int c, int d) {
    x[a] += x[b];
    x[d] = chacha_rotl(x[d] ^ x[a], 16);
    x[c] += x[d];
    x[b] = chacha_rotl(x[b] ^ x[c], 12);
    x[a] += x[b];
    x[d] = chacha_rotl(x[d] ^ x[a], 8);
    x[c] += x[d];
    x[b] = chacha_rotl(x[b] ^ x[c], 7);
}

// The rounds on a 16-word state, in place: for one block (Word = std::uint32_t) or for
// several side by side (Word = a GCC vector of 32-bit lanes, one block per lane), with the
// same additions, xors and rotations either way.
template <class Word>
inline void chacha_rounds(Word* x, int rounds) {
    for (int r = 0; r + 1 < rounds; r += 2) {
        chacha_quarter(x, 0, 4, 8, 12);
        chacha_quarter(x, 1, 5, 9, 13);
        chacha_quarter(x, 2, 6, 10, 14);
        chacha_quarter(x, 3, 7, 11, 15);
        chacha_quarter(x, 0, 5, 10, 15);
        chacha_quarter(x, 1, 6, 11, 12);
        chacha_quarter(x, 2, 7, 8, 13);
        chacha_quarter(x, 3, 4, 9, 14);
    }
}

// Runs `rounds` rounds (column and diagonal rounds alternating) and adds the input back.
std::array<std::uint32_t, 16> chacha_block(const std::array<std::uint32_t, 16>& input,
                                           int rounds);

}  // namespace kestrane
