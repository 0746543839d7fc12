// The thermal noise of a 2D run given a seed: one ChaCha12 stream per (seed, grid), of which
// step s always reads the same stretch. Chained runs then continue one stream, and runs with
// different seeds draw independent ones.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/field2d.hpp"
#include "core/params2d.hpp"
#include "core/rng.hpp"

namespace kestrane {

// Adds amplitude * (rho cos phi, rho sin phi) to v[0], v[1], the Box-Muller pair of the
// uniforms u1 (radius) and u2 (angle): every 2D noise source ends here.
inline void add_normal_pair(double* v, double amplitude, double u1, double u2) {
    constexpr double two_pi = 6.283185307179586;
    constexpr double smallest_normal = 0x1p-1022;  // keeps ln finite when u1 is 0
    const double radius = amplitude * std::sqrt(-2.0 * std::log(std::max(u1, smallest_normal)));
    const double phi = two_pi * u2;
    v[0] += radius * std::cos(phi);
    v[1] += radius * std::sin(phi);
}

// The 64-bit key of the stream of `seed` on an nx x ny grid.
std::uint64_t seeded_noise_key(std::uint64_t seed, std::uint64_t nx, std::uint64_t ny);

class SeededNoise {
public:
    // `next_step` is the global number of the first step to draw for (1 for a fresh run).
    SeededNoise(std::uint64_t seed, std::uint64_t nx, std::uint64_t ny, std::uint64_t next_step);

    // The noise of the next step added to q (one normal pair per vertex, in storage order,
    // scaled by noise_amp * sqrt(dt)), drawn from blocks (s - 1) * B ... s * B - 1 of the
    // stream for step s, B the blocks of one step (four words a vertex); then the next step.
    void add(QField2D& q, const ActiveNematicParams& p);

private:
    ChaCha12 stream_;
    std::uint64_t next_step_;
};

}  // namespace kestrane
