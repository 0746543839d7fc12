#include "grid2d/seeded_noise.hpp"

#include <array>

namespace kestrane {

namespace {

// The finaliser of SplitMix64: every input bit reaches every output bit.
std::uint64_t mixed(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 13787848793156543929ULL;
    z = (z ^ (z >> 27)) * 10723151780598845931ULL;
    return z ^ (z >> 31);
}

// Two uniforms in [0, 1) from the four words of one vertex, as ChaCha12::next_f64 reads them.
double uniform_of(const std::uint32_t* w) {
    const std::uint64_t bits = std::uint64_t{w[0]} | (std::uint64_t{w[1]} << 32);
    return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

}  // namespace

std::uint64_t seeded_noise_key(std::uint64_t seed, std::uint64_t nx, std::uint64_t ny) {
    constexpr std::uint64_t gamma = 0x9E3779B97F4A7C15ULL;
    return mixed(mixed(mixed(seed + gamma) ^ (nx + 2 * gamma)) ^ (ny + 3 * gamma));
}

SeededNoise::SeededNoise(std::uint64_t seed, std::uint64_t nx, std::uint64_t ny,
                         std::uint64_t next_step)
    : stream_(seeded_noise_key(seed, nx, ny)), next_step_(next_step) {}

void SeededNoise::add(QField2D& q, const ActiveNematicParams& p) {
    const std::uint64_t vertices = q.values.size() / 2;
    // Four words a vertex, sixteen a block: a step starts on a block of its own.
    const std::uint64_t blocks_per_step = (vertices + 3) / 4;
    stream_.seek((next_step_ - 1) * blocks_per_step);
    ++next_step_;
    const double amplitude = p.noise_amp * std::sqrt(p.dt);
    constexpr std::size_t chunk = 1024;  // vertices drawn at a time
    std::array<std::uint32_t, 4 * chunk> words;
    double* v = q.values.data();
    for (std::uint64_t first = 0; first < vertices; first += chunk) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, vertices - first));
        stream_.fill(words.data(), 4 * count);
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint32_t* w = words.data() + 4 * k;
            add_normal_pair(v + 2 * (first + k), amplitude, uniform_of(w), uniform_of(w + 2));
        }
    }
}

}  // namespace kestrane
