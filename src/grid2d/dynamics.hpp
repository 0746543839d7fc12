// Relaxational dynamics of the dry active nematic on the periodic 2D grid: finite-difference
// operators, the molecular field, the RK4 step and the additive thermal noise.
//
// Every grid operator uses the field's own nx, ny and dx, never those of a parameter set.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/field2d.hpp"
#include "core/params2d.hpp"
#include "core/rng.hpp"
#include "grid2d/seeded_noise.hpp"

namespace kestrane {

// Five-point periodic Laplacian of each component.
QField2D laplacian(const QField2D& q);

// H = k_r * lap Q - a' Q - Q (|q|^2 c'), with a' = 2 (zeta_eff * (-0.5) + a_landau) and
// c' = 4 c_landau.
QField2D molecular_field(const QField2D& q, const ActiveNematicParams& p);

// The thermal-noise generator of one run; empty when the run has no noise. At most one of
// the two is set: the stream keyed by the run's length, or the one keyed by a seed.
struct NoiseState {
    std::optional<Xoshiro256pp> rng;
    std::optional<SeededNoise> seeded;
};

// Keyed by the parameter set's grid and the run length, so equal runs draw equal noise.
// Empty unless noise_amp > 0.
NoiseState make_noise(const ActiveNematicParams& p, std::uint64_t n_steps);

// With a seed, the stream of (seed, the parameter set's grid) from global step start_step + 1
// on; without one, the stream above (which only a run from step 0 can draw). Empty unless
// noise_amp > 0.
NoiseState make_noise(const ActiveNematicParams& p, std::uint64_t n_steps,
                      std::optional<std::uint64_t> seed, std::uint64_t start_step);

// One Box-Muller pair per vertex scaled by noise_amp * sqrt(dt) added to (q1, q2), when
// `noise` holds a generator; nothing otherwise.
void add_noise(QField2D& q, const ActiveNematicParams& p, NoiseState& noise);

// Scratch fields of the RK4 step, kept by a run so that the step allocates nothing.
struct DryWorkspace {
    std::vector<double> acc;      // k1 + 2 k2 + 2 k3, accumulated stage by stage
    std::vector<double> stage_a;  // stage inputs, used alternately
    std::vector<double> stage_b;
    // Whether the last step's RK4 update (before any noise) left every value finite: each
    // row is looked at as it is written, while it is still in cache, which costs far less
    // than another pass over the field.
    bool finite = true;
};

// One classical RK4 step of dQ/dt = gamma_r H(Q), then (when `noise` holds a generator) one
// Box-Muller pair per vertex scaled by noise_amp * sqrt(dt) added to (q1, q2).
void dry_step(QField2D& q, const ActiveNematicParams& p, NoiseState& noise, DryWorkspace& work);
void dry_step(QField2D& q, const ActiveNematicParams& p, NoiseState& noise);

}  // namespace kestrane
