#include "core/rng.hpp"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <vector>

#include "core/chacha_block.hpp"
#include "core/chacha_wide.hpp"

namespace kestrane {

double PerturbationStream::next(double amplitude) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const double h = static_cast<double>(state >> 32) / 4294967295.0;
    return amplitude * (2.0 * h - 1.0);
}

// ---------------------------------------------------------------------------------------
// ChaCha12

ChaCha12::ChaCha12(std::uint64_t seed) {
    // Permuted congruential expansion of the seed; the state advances before each output.
    for (auto& word : key_) {
        seed = seed * 6364136223846793005ULL + 11634580027462260723ULL;
        const auto x = static_cast<std::uint32_t>(((seed >> 18) ^ seed) >> 27);
        const auto r = static_cast<int>(seed >> 59);
        word = std::rotr(x, r);
    }
}

std::array<std::uint32_t, 16> ChaCha12::block(const std::array<std::uint32_t, 8>& key,
                                              std::uint64_t counter) {
    // "expand 32-byte k" as four little-endian words; the nonce words stay zero.
    std::array<std::uint32_t, 16> input{0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u};
    std::copy(key.begin(), key.end(), input.begin() + 4);
    input[12] = static_cast<std::uint32_t>(counter);
    input[13] = static_cast<std::uint32_t>(counter >> 32);
    return chacha_block(input, 12);
}

namespace {

// Four consecutive blocks computed side by side, lane b holding block `counter + b`: the
// same words as four calls of ChaCha12::block, laid out so that each step of a quarter
// round is one vector instruction across the lanes.
using Lanes = std::uint32_t __attribute__((vector_size(16)));

void four_blocks(const std::array<std::uint32_t, 8>& key, std::uint64_t counter,
                 std::array<std::uint32_t, 64>& out) {
    Lanes input[16];
    const std::uint32_t constants[4] = {0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u};
    for (int k = 0; k < 4; ++k) input[k] = Lanes{constants[k], constants[k], constants[k], constants[k]};
    for (int k = 0; k < 8; ++k) input[4 + k] = Lanes{key[k], key[k], key[k], key[k]};
    for (int l = 0; l < 4; ++l) {
        const std::uint64_t c = counter + static_cast<std::uint64_t>(l);
        input[12][l] = static_cast<std::uint32_t>(c);
        input[13][l] = static_cast<std::uint32_t>(c >> 32);
    }
    input[14] = Lanes{0, 0, 0, 0};
    input[15] = Lanes{0, 0, 0, 0};
    Lanes x[16];
    for (int k = 0; k < 16; ++k) x[k] = input[k];
    chacha_rounds(x, 12);
    for (int k = 0; k < 16; ++k) {
        const Lanes sum = x[k] + input[k];
        for (int l = 0; l < 4; ++l) out[16 * l + k] = sum[l];
    }
}

void four_block_run(const std::array<std::uint32_t, 8>& key, std::uint64_t counter,
                    std::size_t count, std::uint32_t* out) {
    std::array<std::uint32_t, 64> blocks;
    for (std::size_t b = 0; b < count; b += 4) {
        four_blocks(key, counter + b, blocks);
        std::copy(blocks.begin(), blocks.end(), out + 16 * b);
    }
}

const ChaChaRun& widest_chacha_run() {
    static const ChaChaRun portable{&four_block_run, 4};
    static const ChaChaRun* const chosen = [] {
        if (const ChaChaRun* r = avx512_chacha_run()) return r;
        if (const ChaChaRun* r = avx2_chacha_run()) return r;
        return &portable;
    }();
    return *chosen;
}

}  // namespace

void ChaCha12::fill(std::uint32_t* out, std::size_t count) {
    // What is left of the buffered blocks first, then whole runs of blocks straight into
    // `out`, then the rest through the buffer again; the counter follows every block made.
    for (; count > 0 && index_ < buffer_.size(); --count) *out++ = buffer_[index_++];
    const ChaChaRun& run = widest_chacha_run();
    std::size_t blocks = count / 16;
    blocks -= blocks % run.group;
    if (blocks > 0) {
        run.run(key_, counter_, blocks, out);
        counter_ += blocks;
        out += 16 * blocks;
        count -= 16 * blocks;
    }
    for (; count > 0; --count) *out++ = next_u32();
}

void ChaCha12::refill() {
    four_blocks(key_, counter_, buffer_);
    counter_ += 4;
    index_ = 0;
}

std::uint32_t ChaCha12::next_u32() {
    if (index_ >= buffer_.size()) refill();
    return buffer_[index_++];
}

std::uint64_t ChaCha12::next_u64() {
    // Word by word, so a draw that starts at the end of a buffer continues in the next one.
    const std::uint64_t low = next_u32();
    const std::uint64_t high = next_u32();
    return low | (high << 32);
}

double ChaCha12::next_f64() { return static_cast<double>(next_u64() >> 11) * 0x1.0p-53; }

// ---------------------------------------------------------------------------------------
// xoshiro256++

Xoshiro256pp::Xoshiro256pp(std::uint64_t key) {
    constexpr std::uint64_t gamma = 0x9E3779B97F4A7C15ULL;
    for (std::uint64_t m = 0; m < 4; ++m) {
        std::uint64_t z = key + (m + 1) * gamma;
        z = (z ^ (z >> 30)) * 13787848793156543929ULL;
        z = (z ^ (z >> 27)) * 10723151780598845931ULL;
        s[m] = z ^ (z >> 31);
    }
}

std::uint64_t Xoshiro256pp::next_u64() {
    const std::uint64_t out = std::rotl(s[0] + s[3], 23) + s[0];
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = std::rotl(s[3], 45);
    return out;
}

namespace {

using XoshiroState = std::array<std::uint64_t, 4>;

// A draw maps the state linearly over GF(2): a 256 x 256 bit matrix, kept as its columns
// (the images of the states with one bit set).
using StateMap = std::array<XoshiroState, 256>;

XoshiroState apply(const StateMap& m, const XoshiroState& v) {
    XoshiroState out{};
    for (std::size_t j = 0; j < 256; ++j) {
        if (((v[j / 64] >> (j % 64)) & 1) == 0) continue;
        for (std::size_t w = 0; w < 4; ++w) out[w] ^= m[j][w];
    }
    return out;
}

// The maps of 2^k draws, k = 0 .. 63, each the square of the one before (made once, 512 KB).
const std::vector<StateMap>& draw_powers() {
    static const std::vector<StateMap> powers = [] {
        std::vector<StateMap> out(64);
        for (std::size_t j = 0; j < 256; ++j) {
            Xoshiro256pp g(0);
            g.s = {};
            g.s[j / 64] = std::uint64_t{1} << (j % 64);
            g.next_u64();
            out[0][j] = g.s;
        }
        for (std::size_t k = 1; k < 64; ++k) {
            for (std::size_t j = 0; j < 256; ++j) out[k][j] = apply(out[k - 1], out[k - 1][j]);
        }
        return out;
    }();
    return powers;
}

}  // namespace

void Xoshiro256pp::discard(std::uint64_t n) {
    // Below a few thousand draws, drawing them costs less than one matrix product.
    if (n < 4096) {
        for (; n > 0; --n) next_u64();
        return;
    }
    const std::vector<StateMap>& powers = draw_powers();
    for (std::size_t k = 0; k < 64; ++k) {
        if (((n >> k) & 1) != 0) s = apply(powers[k], s);
    }
}

double Xoshiro256pp::uniform53() { return static_cast<double>(next_u64() >> 11) * 0x1.0p-53; }

double Xoshiro256pp::uniform52() {
    const std::uint64_t bits = (next_u64() >> 12) | 0x3FF0000000000000ULL;
    return std::bit_cast<double>(bits) - 1.0;
}

std::array<double, 2> Xoshiro256pp::normal_pair() {
    const double u1 = uniform53();
    const double u2 = uniform53();
    // u1 can be exactly 0; the floor keeps the logarithm finite.
    const double rho = std::sqrt(-2.0 * std::log(std::max(u1, DBL_MIN)));
    const double phi = 6.283185307179586 * u2;
    return {rho * std::cos(phi), rho * std::sin(phi)};
}

}  // namespace kestrane
