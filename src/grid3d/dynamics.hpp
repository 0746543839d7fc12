// Time stepping of the 3D order tensor on the periodic grid. Every operation works on the grid
// of its input field (its sizes and dx), not on the grid named in the parameter set.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/field3d.hpp"
#include "core/params3d.hpp"

namespace kestrane::grid3d {

struct StepKernels;

inline constexpr std::uint64_t kDryNoiseKey = 0xdeadbeefcafe1234ULL;
inline constexpr std::uint64_t kBechNoiseKey = 0xdeadbeefcafe5678ULL;

// The noise key of a run: `base` (one of the two above) without a seed; with one, a key
// mixed from both. Each step's generator is keyed by step XOR key, so two runs' streams meet
// only where their keys differ by a step number's bits: with mixed keys, practically never.
std::uint64_t noise_key(std::uint64_t base, std::optional<std::uint64_t> seed);

// The rotating magnetic plus electric field tensor at time t, [Fxx, Fxy, 0, Fyy, 0]. A part
// whose strength is exactly 0 contributes exactly 0 (its cosine and sine are never taken).
std::array<double, 5> external_field_3d(const ActiveNematicParams3D& p, double t);

// H = k_r lap Q - a_eff Q - 2c tr(Q^2) Q - 3b (Q^2 - tr(Q^2) I/3) + F(t).
QField3D molecular_field_3d(const QField3D& q, const ActiveNematicParams3D& p, double t);

// One explicit Euler step of dQ/dt = gamma_r H at time step*dt, fused into one pass spread
// over the thread pool, then the thermal noise of the dry run; `step` is incremented.
void dry_step_3d(QField3D& q, const ActiveNematicParams3D& p, std::uint64_t& step);
// The same, computing into `buffer`, which then holds the old values: a run that keeps the
// buffer from step to step allocates the new array once.
void dry_step_3d(QField3D& q, const ActiveNematicParams3D& p, std::uint64_t& step,
                 std::vector<double>& buffer);
// The same with the given loops (step_kernels.hpp) in place of the widest the processor runs,
// and stores that bypass the cache or not in place of the choice by field size; every
// combination gives the same bits.
void dry_step_3d(QField3D& q, const ActiveNematicParams3D& p, std::uint64_t& step,
                 std::vector<double>& buffer, const StepKernels& kernels, bool stream);
// The deterministic part of that step at time step*dt: the update without the noise, leaving
// `step` as it is. Planes 0 and nx-1 take their x neighbours across the periodic seam, so a
// slab bordered by copies of its neighbours' planes gets its inner planes exactly.
void dry_update_3d(QField3D& q, const ActiveNematicParams3D& p, std::uint64_t step,
                   std::vector<double>& buffer, const StepKernels& kernels, bool stream);
// Part of that update: the x planes [x_begin, x_end) of the new field, written into `buffer`
// (sized to the field; its other planes are left as they are), `q` unchanged. A slab updates
// the planes that need no halo while its halo travels, then the two that do, then swaps.
void dry_update_planes_3d(const QField3D& q, const ActiveNematicParams3D& p, std::uint64_t step,
                          std::vector<double>& buffer, std::size_t x_begin, std::size_t x_end);
void dry_update_planes_3d(const QField3D& q, const ActiveNematicParams3D& p, std::uint64_t step,
                          std::vector<double>& buffer, std::size_t x_begin, std::size_t x_end,
                          const StepKernels& kernels, bool stream);

// One step, or two in one sweep over the field when at_most allows it and nothing is added
// between them (no noise): the same bits as that many single steps. Returns the number taken;
// `step` is advanced by it. The sweep writes over the field, in place: `buffer` holds only the
// few old rows per thread that it keeps beside the field (a whole field only for a single step
// on a grid with fewer bands of rows than threads, which is taken into it).
// The noise is keyed by `key`.
std::uint64_t dry_steps_3d(QField3D& q, const ActiveNematicParams3D& p, std::uint64_t& step,
                           std::vector<double>& buffer, std::uint64_t at_most,
                           std::uint64_t key = kDryNoiseKey);
// The same with the given loops, and, when `band` is not 0, in bands of that many rows in y
// and two steps whenever allowed.
std::uint64_t dry_steps_3d(QField3D& q, const ActiveNematicParams3D& p, std::uint64_t& step,
                           std::vector<double>& buffer, std::uint64_t at_most,
                           const StepKernels& kernels, std::size_t band,
                           std::uint64_t key = kDryNoiseKey);

// S = Omega Q - Q Omega + lambda (D Q + Q D) - 2 lambda Q tr(Q D).
QField3D corotation_3d(const VelocityField3D& u, const QField3D& q, double lambda);

// gamma_r H, plus co-rotation and advection by the flow when one is given.
QField3D beris_rhs_3d(const QField3D& q, const VelocityField3D* u, const ActiveNematicParams3D& p,
                      double t);

// Q + dt * rhs.
QField3D euler_update_3d(const QField3D& q, const QField3D& rhs, double dt);

// Adds sqrt(dt) * noise_amp * N(0, 1) to every stored component from a generator keyed by
// step XOR key; nothing unless noise_amp > 0.
void add_noise_3d(QField3D& q, std::uint64_t step, std::uint64_t key, double dt, double noise_amp);
// The same noise on `count` vertices (five values each) that sit at vertex `first_vertex` of
// the whole grid: the draws of the vertices before them are skipped, so a slab of a grid gets
// exactly the noise the whole grid gets there.
void add_noise_3d_at(double* values, std::size_t count, std::uint64_t first_vertex,
                     std::uint64_t step, std::uint64_t key, double dt, double noise_amp);

}  // namespace kestrane::grid3d
