// Every build of the 3D step loops that this processor runs gives the bits of the portable one:
// the dry update (with ordinary stores and with stores that bypass the cache), the fused
// Beris-Edwards update and the Stokes mode loop.
#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <random>
#include <vector>

#include "core/field3d.hpp"
#include "core/params3d.hpp"
#include "grid3d/beris_step.hpp"
#include "grid3d/dynamics.hpp"
#include "grid3d/step_kernels.hpp"
#include "grid3d/stokes_3d.hpp"
#include "same_bits.hpp"

namespace {

using kestrane::ActiveNematicParams3D;
using kestrane::QField3D;
using kestrane::VelocityField3D;
namespace g3 = kestrane::grid3d;

std::vector<const g3::StepKernels*> wide_kernels() {
    std::vector<const g3::StepKernels*> out;
    if (const auto* k = g3::avx2_kernels()) out.push_back(k);
    if (const auto* k = g3::avx512_kernels()) out.push_back(k);
    return out;
}

// Values uniform in [-amplitude, amplitude], reproducibly.
template <class Field>
Field filled(Field f, unsigned seed, double amplitude) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(-amplitude, amplitude);
    for (double& v : f.values) v = u(gen);
    return f;
}

QField3D random_field(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, unsigned seed) {
    return filled(QField3D::zeros(nx, ny, nz, 0.9), seed, 0.4);
}

VelocityField3D random_flow(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, unsigned seed) {
    return filled(VelocityField3D::zeros(nx, ny, nz, 0.9), seed, 0.6);
}

// Row lengths round every vector width and misalignment; x and y small but odd.
const std::vector<std::array<std::uint64_t, 3>> kGrids = {
    {1, 1, 1}, {2, 1, 2}, {3, 2, 3}, {1, 3, 4}, {3, 3, 5}, {2, 3, 7}, {3, 2, 8},
    {2, 2, 9}, {3, 1, 11}, {2, 3, 13}, {1, 2, 16}, {3, 3, 17}, {2, 2, 23}, {1, 3, 33}};

std::string grid_name(const std::array<std::uint64_t, 3>& g) {
    return std::to_string(g[0]) + "x" + std::to_string(g[1]) + "x" + std::to_string(g[2]);
}

using kestrane::testing::same_bits;

// Three steps with one kernel and store choice.
std::vector<double> three_steps(const QField3D& q0, const ActiveNematicParams3D& p,
                                const g3::StepKernels& kernel, bool stream) {
    QField3D q = q0;
    std::vector<double> buffer;
    std::uint64_t step = 4;
    for (int s = 0; s < 3; ++s) g3::dry_step_3d(q, p, step, buffer, kernel, stream);
    return q.values;
}

struct Terms {
    const char* name;
    double b_landau;
    double chi_a;
};

TEST(DryKernels, EveryBuildGivesThePortableBitsOnEveryRowLength) {
    const auto kernels = wide_kernels();
    std::string ran = "portable";
    for (const auto* k : kernels) ran += std::string(", ") + k->name;
    RecordProperty("kernels", ran);
    const Terms terms[] = {{"plain", 0.0, 0.0}, {"cubic and field", -0.7, 0.6}};
    for (const auto& g : kGrids) {
        for (const Terms& t : terms) {
            auto p = ActiveNematicParams3D::default_test();
            p.b_landau = t.b_landau;
            p.chi_a = t.chi_a;
            p.omega_b = 2.5;
            QField3D q0 = random_field(g[0], g[1], g[2], static_cast<unsigned>(g[2] * 7 + g[0]));
            const auto reference = three_steps(q0, p, g3::portable_kernels(), false);
            for (const auto* k : kernels) {
                for (bool stream : {false, true}) {
                    EXPECT_TRUE(same_bits(three_steps(q0, p, *k, stream), reference))
                        << k->name << (stream ? " streaming" : "") << " on " << grid_name(g)
                        << ", " << t.name;
                }
            }
        }
    }
}

TEST(DryKernels, NonFiniteValuesSpreadAlikeInEveryBuild) {
    auto p = ActiveNematicParams3D::default_test();
    p.b_landau = 0.5;
    QField3D q0 = random_field(3, 2, 19, 5);
    q0.values[5 * 7 + 2] = std::numeric_limits<double>::quiet_NaN();
    q0.values[5 * 30 + 4] = std::numeric_limits<double>::infinity();
    q0.values[5 * 50 + 0] = -std::numeric_limits<double>::infinity();
    q0.values[5 * 11 + 3] = -0.0;
    const auto reference = three_steps(q0, p, g3::portable_kernels(), false);
    for (const auto* k : wide_kernels()) {
        EXPECT_TRUE(same_bits(three_steps(q0, p, *k, true), reference)) << k->name;
    }
}

// Steps taken `together` (one or two) at a time by sweeps in place, in bands of `band` rows in
// y, until `count` are taken.
std::vector<double> swept_steps(const QField3D& q0, const ActiveNematicParams3D& p,
                                const g3::StepKernels& kernel, std::size_t band,
                                std::uint64_t together, std::uint64_t count) {
    QField3D q = q0;
    std::vector<double> buffer;
    std::uint64_t step = 4;
    while (step < 4 + count) {
        const std::uint64_t before = step;
        const std::uint64_t asked = std::min(together, 4 + count - step);
        const std::uint64_t taken = g3::dry_steps_3d(q, p, step, buffer, asked, kernel, band);
        EXPECT_EQ(step, before + taken);
        EXPECT_EQ(taken, asked);  // noise off, a band given: as many as asked, up to two
        if (taken != asked) break;
    }
    return q.values;
}

TEST(DryKernels, StepsInPlaceGiveTheBitsOfSingleSteps) {
    // Bands of one row up to more rows than y has, so that a band's edge rows wrap around y
    // and some bands are narrower than the others; x of 1 to 5 planes for the planes the sweep
    // keeps for its end. The sweep writes over the old field, its bands shared among as many
    // runs as threads: with three, runs of one band that border on each other across y's seam.
    const int saved = omp_get_max_threads();
    const std::vector<std::array<std::uint64_t, 3>> grids = {
        {1, 1, 3}, {2, 1, 9}, {3, 2, 5}, {4, 5, 8}, {5, 7, 17}, {3, 6, 11}};
    auto kernels = wide_kernels();
    kernels.insert(kernels.begin(), &g3::portable_kernels());
    for (const auto& g : grids) {
        auto p = ActiveNematicParams3D::default_test();
        p.b_landau = -0.7;
        p.chi_a = 0.6;
        p.omega_b = 2.5;  // a field that changes from one step to the next
        const QField3D q0 = random_field(g[0], g[1], g[2], static_cast<unsigned>(g[1] * 5 + g[2]));
        QField3D single = q0;
        std::uint64_t step = 4;
        for (int s = 0; s < 4; ++s) g3::dry_step_3d(single, p, step);
        for (const auto* k : kernels) {
            for (std::size_t band : {1, 2, 3, 8}) {
                for (int threads : {1, 3}) {
                    omp_set_num_threads(threads);
                    for (std::uint64_t together : {1, 2}) {
                        EXPECT_TRUE(same_bits(swept_steps(q0, p, *k, band, together, 4), single.values))
                            << k->name << " " << together << " at a time in bands of " << band
                            << " on " << grid_name(g) << " with " << threads << " threads";
                    }
                }
            }
        }
    }
    omp_set_num_threads(saved);
}

TEST(DryKernels, StepsGoTogetherOnlyWhenAllowedAndNoiseFree) {
    auto p = ActiveNematicParams3D::default_test();
    QField3D q = random_field(4, 9, 6, 3);
    std::vector<double> buffer;
    std::uint64_t step = 0;
    EXPECT_EQ(g3::dry_steps_3d(q, p, step, buffer, 1), 1u);
    EXPECT_EQ(g3::dry_steps_3d(q, p, step, buffer, 5), 2u);
    EXPECT_EQ(step, 3u);
    // Noise is drawn after every step, so with it every step is taken alone, and the run's
    // field is that of single steps.
    p.noise_amp = 0.2;
    QField3D alone = q, in_bands = q;
    std::uint64_t alone_step = step, bands_step = step;
    EXPECT_EQ(g3::dry_steps_3d(q, p, step, buffer, 2), 1u);
    g3::dry_step_3d(alone, p, alone_step);
    EXPECT_TRUE(same_bits(q.values, alone.values));
    // The same in place, in bands of two rows.
    EXPECT_EQ(g3::dry_steps_3d(in_bands, p, bands_step, buffer, 2, g3::widest_kernels(), 2), 1u);
    EXPECT_EQ(bands_step, alone_step);
    EXPECT_TRUE(same_bits(in_bands.values, alone.values));
}

// A sweep in place tells whether the values it wrote are finite; a NaN anywhere is seen, in
// a pair of steps, a single step and bands of every height, and a step it cannot look at
// (taken into a second field) says it does not know.
TEST(DryKernels, SweepsTellWhetherTheyWroteOnlyFiniteValues) {
    const auto p = ActiveNematicParams3D::default_test();
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);  // as many bands as threads: every step in place
    for (std::size_t band : {0, 1, 2, 9}) {
        for (std::uint64_t at_most : {1, 2}) {
            QField3D q = random_field(4, 9, 6, 3);
            std::vector<double> buffer;
            std::uint64_t step = 0;
            bool finite = false;
            g3::dry_steps_3d(q, p, step, buffer, at_most, g3::widest_kernels(), band, g3::kDryNoiseKey, &finite);
            EXPECT_TRUE(finite) << band << " " << at_most;
            q.values[5 * (2 * 9 * 6 + 7 * 6 + 5) + 3] = std::numeric_limits<double>::quiet_NaN();
            g3::dry_steps_3d(q, p, step, buffer, at_most, g3::widest_kernels(), band, g3::kDryNoiseKey, &finite);
            EXPECT_FALSE(finite) << band << " " << at_most;
        }
    }
    // Fewer bands of rows than threads: a single step goes into a second field.
    omp_set_num_threads(64);
    QField3D q = random_field(4, 2, 6, 3);
    std::vector<double> buffer;
    std::uint64_t step = 0;
    bool finite = true;
    EXPECT_EQ(g3::dry_steps_3d(q, p, step, buffer, 1, g3::kDryNoiseKey, &finite), 1u);
    omp_set_num_threads(saved);
    EXPECT_FALSE(finite);
}

TEST(DryKernels, TheWidestIsChosen) {
    const auto kernels = wide_kernels();
    const g3::StepKernels& chosen = g3::widest_kernels();
    if (kernels.empty()) {
        EXPECT_EQ(&chosen, &g3::portable_kernels());
    } else {
        EXPECT_EQ(&chosen, kernels.back());
    }
}

// Two coupled updates with one build of the loop.
std::vector<double> two_beris_steps(const QField3D& q0, const VelocityField3D& u,
                                    const ActiveNematicParams3D& p, const g3::StepKernels& k) {
    QField3D q = q0;
    g3::BerisStepper3D stepper;
    stepper.step(q, u, p, 0.3, k);
    stepper.step(q, u, p, 0.4, k);
    return q.values;
}

TEST(BerisKernels, EveryBuildGivesTheBitsOfTheWholeFieldForms) {
    const auto kernels = wide_kernels();
    const Terms terms[] = {{"plain", 0.0, 0.0}, {"cubic and field", -0.7, 0.6}};
    for (const auto& g : kGrids) {
        for (const Terms& t : terms) {
            auto p = ActiveNematicParams3D::default_test();
            p.b_landau = t.b_landau;
            p.chi_a = t.chi_a;
            p.lambda_ = 0.4;
            const QField3D q0 = random_field(g[0], g[1], g[2], static_cast<unsigned>(g[2] + 3));
            const VelocityField3D u = random_flow(g[0], g[1], g[2], static_cast<unsigned>(g[1] + 9));
            // The step's promise: the bits of the rate formed field by field, then the update.
            QField3D once = q0;
            g3::BerisStepper3D stepper;
            stepper.step(once, u, p, 0.3, g3::portable_kernels());
            const QField3D expect = g3::euler_update_3d(q0, g3::beris_rhs_3d(q0, &u, p, 0.3), p.dt);
            EXPECT_TRUE(same_bits(once.values, expect.values)) << grid_name(g) << ", " << t.name;
            const auto reference = two_beris_steps(q0, u, p, g3::portable_kernels());
            for (const auto* k : kernels) {
                EXPECT_TRUE(same_bits(two_beris_steps(q0, u, p, *k), reference))
                    << k->name << " on " << grid_name(g) << ", " << t.name;
            }
        }
    }
}

TEST(StokesKernels, EveryBuildGivesThePortableBits) {
    const auto kernels = wide_kernels();
    auto p = ActiveNematicParams3D::default_test();
    p.eta = 0.7;
    for (const auto& g : kGrids) {
        const QField3D q = random_field(g[0], g[1], g[2], static_cast<unsigned>(g[0] + 5 * g[2]));
        g3::StokesSolver3D solver(g[0], g[1], g[2]);
        VelocityField3D reference, u;
        solver.solve(q, p, reference, g3::portable_kernels());
        for (const auto* k : kernels) {
            solver.solve(q, p, u, *k);
            EXPECT_TRUE(same_bits(u.values, reference.values)) << k->name << " on " << grid_name(g);
        }
    }
}

// An infinite or NaN tensor value reaches every mode; the wide loops hand the modes whose
// complex products come out NaN to the one-mode form, which gives the bits it always gave.
TEST(StokesKernels, NonFiniteSpectraTakeTheOneModeForm) {
    auto p = ActiveNematicParams3D::default_test();
    for (double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        QField3D q = random_field(3, 4, 21, 8);
        q.values[5 * 17 + 1] = bad;
        g3::StokesSolver3D solver(3, 4, 21);
        VelocityField3D reference, u;
        solver.solve(q, p, reference, g3::portable_kernels());
        for (const auto* k : wide_kernels()) {
            solver.solve(q, p, u, *k);
            EXPECT_TRUE(same_bits(u.values, reference.values)) << k->name << " with " << bad;
        }
    }
}

}  // namespace
