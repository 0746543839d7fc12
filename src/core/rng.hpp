// The library's seeded generators. Every random draw of the library comes from one of them,
// so their streams are fixed bit for bit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrane {

// 64-bit congruential stream behind QField2D::random_perturbation.
struct PerturbationStream {
    std::uint64_t state;
    explicit PerturbationStream(std::uint64_t seed) : state(seed + 1) {}
    // A value in [-amplitude, amplitude].
    double next(double amplitude);
};

// ChaCha with 12 rounds, keyed by a PCG32 expansion of the seed, zero nonce.
class ChaCha12 {
public:
    explicit ChaCha12(std::uint64_t seed);
    std::uint32_t next_u32();
    std::uint64_t next_u64();  // two words, the first as the low half
    double next_f64();         // (next_u64() >> 11) * 2^-53, in [0, 1)
    // The next `count` words, as `count` calls of next_u32 would give them; whole blocks are
    // made many side by side in the widest vectors the processor has.
    void fill(std::uint32_t* out, std::size_t count);
    // Moves the stream to the start of block `block` (16 words each): a stream read from
    // several places draws each part from a position fixed in advance, however it is cut.
    void seek(std::uint64_t block) {
        counter_ = block;
        index_ = 64;
    }

    // The raw block function: 16 output words for `key` (8 words) and a block counter.
    static std::array<std::uint32_t, 16> block(const std::array<std::uint32_t, 8>& key,
                                                std::uint64_t counter);
    const std::array<std::uint32_t, 8>& key() const { return key_; }

private:
    void refill();
    std::array<std::uint32_t, 8> key_{};
    std::array<std::uint32_t, 64> buffer_{};
    std::uint64_t counter_ = 0;  // counter of the next block to produce
    unsigned index_ = 64;        // next word in buffer_; 64 means empty
};

// xoshiro256++ seeded through SplitMix64.
struct Xoshiro256pp {
    std::array<std::uint64_t, 4> s{};

    explicit Xoshiro256pp(std::uint64_t key);
    std::uint64_t next_u64();
    // The state n draws on, in O(log n) time for large n: a part of a stream starts where it
    // would have been reached.
    void discard(std::uint64_t n);
    double uniform53();  // (x >> 11) * 2^-53
    double uniform52();  // bits (x >> 12) | 0x3FF0000000000000, minus 1.0
    // Box-Muller pair from two uniform53 draws: (rho cos phi, rho sin phi).
    std::array<double, 2> normal_pair();
};

}  // namespace kestrane
