#include <cmath>

#include "core/rng.hpp"
#include "grid3d/dynamics.hpp"

namespace kestrane::grid3d {

std::uint64_t noise_key(std::uint64_t base, std::optional<std::uint64_t> seed) {
    if (!seed) return base;
    // SplitMix64's finaliser of the seed's place in the base's sequence: nearby seeds give
    // unrelated keys.
    std::uint64_t z = base + (*seed + 1) * 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 13787848793156543929ULL;
    z = (z ^ (z >> 27)) * 10723151780598845931ULL;
    return z ^ (z >> 31);
}

void add_noise_3d(QField3D& q, std::uint64_t step, std::uint64_t key, double dt, double noise_amp) {
    add_noise_3d_at(q.values.data(), q.len(), 0, step, key, dt, noise_amp);
}

void add_noise_3d_at(double* values, std::size_t count, std::uint64_t first_vertex,
                     std::uint64_t step, std::uint64_t key, double dt, double noise_amp) {
    if (!(noise_amp > 0.0)) return;
    // Each step reseeds, so a step's noise is a function of (step, key) alone.
    Xoshiro256pp rng(step ^ key);
    // Three Box-Muller pairs of two draws each per vertex, whatever the values.
    rng.discard(6 * first_vertex);
    const double w = std::sqrt(dt) * noise_amp;
    for (std::size_t k = 0; k < count; ++k) {
        double* v = values + QField3D::kComponents * k;
        const auto a = rng.normal_pair();
        const auto b = rng.normal_pair();
        const auto c = rng.normal_pair();  // its sine is drawn but not used
        v[0] += w * a[0];
        v[1] += w * a[1];
        v[2] += w * b[0];
        v[3] += w * b[1];
        v[4] += w * c[0];
    }
}

}  // namespace kestrane::grid3d
