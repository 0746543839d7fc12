// Expected words below were derived once with a separate plain-integer re-implementation
// (arbitrary-precision integers masked to 32/64 bits, written from the algorithm's
// description), except where a published vector is quoted.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>

#include "core/chacha_block.hpp"
#include "core/rng.hpp"

namespace {

using kestrane::ChaCha12;
using kestrane::PerturbationStream;
using kestrane::Xoshiro256pp;
using Words = std::array<std::uint32_t, 16>;
using Key = std::array<std::uint32_t, 8>;

TEST(ChaChaBlock, TwentyRoundsMatchPublishedVector) {
    // RFC 7539, section 2.3.2: key bytes 00..1f, block counter 1,
    // nonce 00:00:00:09:00:00:00:4a:00:00:00:00.
    const Words input{0x61707865, 0x3320646e, 0x79622d32, 0x6b206574,
                      0x03020100, 0x07060504, 0x0b0a0908, 0x0f0e0d0c,
                      0x13121110, 0x17161514, 0x1b1a1918, 0x1f1e1d1c,
                      0x00000001, 0x09000000, 0x4a000000, 0x00000000};
    const Words expected{0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3,
                         0xc7f4d1c7, 0x0368c033, 0x9aaa2204, 0x4e6cd4c3,
                         0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                         0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
    EXPECT_EQ(kestrane::chacha_block(input, 20), expected);
}

TEST(ChaCha12, KeyExpansionFromSeed) {
    EXPECT_EQ(ChaCha12(0).key(), (Key{0xf973f2ec, 0x45cdb581, 0x7346f087, 0xad6cad06,
                                      0xe3a3d0d0, 0x67e71733, 0x72ea9bf2, 0xfe7d8ad7}));
    EXPECT_EQ(ChaCha12(42).key(), (Key{0x7ba18fa4, 0x0a3d3258, 0xcca1b8ea, 0xb8140169,
                                       0x75c88c2b, 0x54f7b418, 0xa16e448d, 0xf220dfe4}));
}

TEST(ChaCha12, BlockWithTwelveRoundsAndSixtyFourBitCounter) {
    const Key key = ChaCha12(42).key();
    EXPECT_EQ(ChaCha12::block(key, 0),
              (Words{0x222724a2, 0x86cc7763, 0x3fad517d, 0x8af00a13, 0xde5134d1, 0xa2ef6071,
                     0xfd7630b2, 0x67e92d78, 0xf8119fea, 0x08cab0df, 0x9e0f81a8, 0x6a3a9ca3,
                     0x590878fb, 0xbcc7d8e8, 0x2f8eb737, 0xd9688d9b}));
    // The high half of the counter goes to word 13.
    EXPECT_EQ(ChaCha12::block(key, (std::uint64_t{1} << 32) + 1),
              (Words{0x375bfbeb, 0x08e07b3e, 0x2d08e210, 0xaa0ae9b1, 0xc7378a01, 0xc9f55fe3,
                     0xe28d9fc0, 0x7e3f5eb9, 0xfa54fab3, 0x2a670fce, 0x42cc99f8, 0x2255a053,
                     0x5055904a, 0xd6e8bb19, 0x422b2f04, 0xa94d9af0}));
}

TEST(ChaCha12, StreamOrderAndDrawsAcrossBuffers) {
    ChaCha12 first(0);
    EXPECT_EQ(first.next_u64(), 0xbb2a3fb2cd2c6f7fULL);  // block 0, words 0 (low) and 1

    EXPECT_EQ(ChaCha12(0).next_f64(), 0.7311134158637046);

    // Words 62..65 of seed 42: the last two of block 3 and the first two of block 4.
    ChaCha12 gen(42);
    for (int k = 0; k < 62; ++k) gen.next_u32();
    EXPECT_EQ(gen.next_u32(), 0x32102eecu);
    EXPECT_EQ(gen.next_u64(), 0xee66b7a9e373bd00ULL);  // word 63 low, word 64 high
    EXPECT_EQ(gen.next_u32(), 0xec0619b0u);
}

TEST(Xoshiro256pp, SeedingIsTheSplitMixSequence) {
    // SplitMix64 from 0 starts e220a8397b1dcdaf, 6e789e6aa1b965f4, ... (widely published).
    EXPECT_EQ(Xoshiro256pp(0).s, (std::array<std::uint64_t, 4>{
                                     0xe220a8397b1dcdafULL, 0x6e789e6aa1b965f4ULL,
                                     0x06c45d188009454fULL, 0xf88bb8a8724c81ecULL}));
    EXPECT_EQ(Xoshiro256pp(12345).s, (std::array<std::uint64_t, 4>{
                                         0x22118258a9d111a0ULL, 0x346edce5f713f8edULL,
                                         0x1e9a57bc80e6721dULL, 0x2d160e7e5c3f42caULL}));
}

TEST(Xoshiro256pp, Outputs) {
    // From the state (1, 2, 3, 4) the first output is rotl(5, 23) + 1 by hand.
    Xoshiro256pp small(0);
    small.s = {1, 2, 3, 4};
    const std::uint64_t expected_small[] = {41943041ULL, 58720359ULL, 3588806011781223ULL,
                                            3591011842654386ULL, 9228616714210784205ULL};
    for (std::uint64_t e : expected_small) EXPECT_EQ(small.next_u64(), e);

    const std::pair<std::uint64_t, std::array<std::uint64_t, 3>> seeded[] = {
        {0, {0x53175d61490b23dfULL, 0x61da6f3dc380d507ULL, 0x5c0fdf91ec9a7bfcULL}},
        {12345, {0x8d948a82def8a568ULL, 0x3477f953796702a0ULL, 0x15caa2fce6db8d69ULL}},
    };
    for (const auto& [key, outputs] : seeded) {
        Xoshiro256pp gen(key);
        for (std::uint64_t e : outputs) EXPECT_EQ(gen.next_u64(), e) << "key " << key;
    }
}

TEST(Xoshiro256pp, UniformAndNormalForms) {
    Xoshiro256pp gen(7);
    EXPECT_EQ(gen.uniform53(), 0.05536043647833311);
    EXPECT_EQ(gen.uniform52(), 0.1721158544481176);

    const auto pair = Xoshiro256pp(7).normal_pair();
    EXPECT_DOUBLE_EQ(pair[0], 1.130864961772841);
    EXPECT_DOUBLE_EQ(pair[1], 2.123422851180662);
}

TEST(Xoshiro256pp, NormalPairClampsAZeroUniform) {
    // State (0, 1, 0, 0) outputs 0 first (u1 = 0), then 2^23 + 2^4 + 1 (u2 = 2^-41).
    Xoshiro256pp gen(0);
    gen.s = {0, 1, 0, 0};
    const auto pair = gen.normal_pair();
    const double rho = std::sqrt(2.0 * 1022.0 * std::log(2.0));
    const double phi = 6.283185307179586 * std::ldexp(1.0, -41);
    EXPECT_NEAR(pair[0], rho * std::cos(phi), 1e-12);
    EXPECT_NEAR(pair[1], rho * std::sin(phi), 1e-24);
}

TEST(Xoshiro256pp, DiscardLandsWhereDrawingDoes) {
    // Either side of the switch from drawing to jumping, and well past it.
    for (std::uint64_t n : {0ull, 1ull, 4095ull, 4096ull, 4097ull, 70001ull}) {
        Xoshiro256pp drawn(42), jumped(42);
        for (std::uint64_t d = 0; d < n; ++d) drawn.next_u64();
        jumped.discard(n);
        EXPECT_EQ(jumped.s, drawn.s) << n;
        EXPECT_EQ(jumped.next_u64(), drawn.next_u64()) << n;
    }
    // Far jumps compose: 2^40 + 3 draws and then 2^35 + 5000 are 2^40 + 2^35 + 5003.
    Xoshiro256pp parts(7), whole(7);
    parts.discard((1ull << 40) + 3);
    parts.discard((1ull << 35) + 5000);
    whole.discard((1ull << 40) + (1ull << 35) + 5003);
    EXPECT_EQ(parts.s, whole.s);
}

TEST(PerturbationStream, CongruentialStepsFromSeedPlusOne) {
    constexpr std::uint64_t a = 6364136223846793005ULL;
    constexpr std::uint64_t c = 1442695040888963407ULL;
    const auto value = [](std::uint64_t state, double amplitude) {
        return amplitude * (2.0 * (static_cast<double>(state >> 32) / 4294967295.0) - 1.0);
    };
    // Seed 0 starts from state 1; the largest seed wraps to state 0.
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {{0, 1}, {~std::uint64_t{0}, 0}};
    for (const auto& [seed, start] : cases) {
        PerturbationStream stream(seed);
        const std::uint64_t s1 = start * a + c;
        const std::uint64_t s2 = s1 * a + c;
        EXPECT_EQ(stream.next(0.3), value(s1, 0.3));
        EXPECT_EQ(stream.next(0.3), value(s2, 0.3));
    }
    // Top words 0 and 2^32 - 1 map to the ends of the interval exactly. Step back from a
    // chosen next state with the inverse of a modulo 2^64.
    constexpr std::uint64_t a_inverse = 0xc097ef87329e28a5ULL;
    static_assert(a * a_inverse == 1);
    const std::pair<std::uint64_t, double> ends[] = {{0, -0.5}, {0xFFFFFFFF00000000ULL, 0.5}};
    for (const auto& [next_state, expected] : ends) {
        PerturbationStream stream(0);
        stream.state = (next_state - c) * a_inverse;
        EXPECT_EQ(stream.next(0.5), expected);
        EXPECT_EQ(stream.state, next_state);
    }
}

}  // namespace
