// Finite differences, molecular field, RK4 step and thermal noise of the dry model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "core/field2d.hpp"
#include "core/params2d.hpp"
#include "core/rng.hpp"
#include "grid2d/dynamics.hpp"

namespace kestrane {
namespace {

// Vertex (i, j) of a field, component m, with periodic indices.
double at(const QField2D& q, long i, long j, int m) {
    const long nx = static_cast<long>(q.nx), ny = static_cast<long>(q.ny);
    const long ii = ((i % nx) + nx) % nx, jj = ((j % ny) + ny) % ny;
    return q.values[2 * (ii * ny + jj) + m];
}

// A plain, unfused evaluation: H on whole fields, RK4 with every intermediate a new field.
QField2D reference_rate(const QField2D& q, const ActiveNematicParams& p) {
    const double a1 = 2.0 * (p.zeta_eff * -0.5 + p.a_landau);
    const double c1 = 4.0 * p.c_landau;
    QField2D out = q;
    for (long i = 0; i < static_cast<long>(q.nx); ++i) {
        for (long j = 0; j < static_cast<long>(q.ny); ++j) {
            const double mag2 = at(q, i, j, 0) * at(q, i, j, 0) + at(q, i, j, 1) * at(q, i, j, 1);
            for (int m = 0; m < 2; ++m) {
                const double lap = (at(q, i + 1, j, m) + at(q, i - 1, j, m) + at(q, i, j + 1, m) +
                                    at(q, i, j - 1, m) - 4.0 * at(q, i, j, m)) /
                                   (q.dx * q.dx);
                const double v = at(q, i, j, m);
                out.values[2 * (i * q.ny + j) + m] =
                    p.gamma_r * (p.k_r * lap - a1 * v - v * (mag2 * c1));
            }
        }
    }
    return out;
}

QField2D reference_rk4(const QField2D& q, const ActiveNematicParams& p) {
    const double dt = p.dt;
    const QField2D k1 = reference_rate(q, p);
    const QField2D k2 = reference_rate(add(q, scale(k1, 0.5 * dt)), p);
    const QField2D k3 = reference_rate(add(q, scale(k2, 0.5 * dt)), p);
    const QField2D k4 = reference_rate(add(q, scale(k3, dt)), p);
    return add(q, scale(add(add(add(k1, scale(k2, 2.0)), scale(k3, 2.0)), k4), dt / 6.0));
}

ActiveNematicParams quiet_params() {
    ActiveNematicParams p = ActiveNematicParams::default_test();
    p.noise_amp = 0.0;
    return p;
}

TEST(Laplacian, ConstantFieldGivesExactZero) {
    // Includes values whose triple rounds, and grids whose neighbours are the vertex itself.
    const double values[] = {0.1, 1.0 / 3.0, 1.9999999999999998, -7.3e-5, 4.0e200};
    const std::uint64_t grids[][2] = {{1, 1}, {1, 5}, {4, 1}, {2, 2}, {5, 6}};
    for (double v : values) {
        for (const auto& g : grids) {
            const QField2D lap = laplacian(QField2D::uniform(g[0], g[1], 0.3, v, -v));
            for (double x : lap.values) EXPECT_EQ(x, 0.0) << v << " on " << g[0] << "x" << g[1];
        }
    }
}

TEST(Laplacian, FourierModeHasTheDiscreteEigenvalue) {
    // cos(2 pi (a i / nx + b j / ny)) is an eigenvector with eigenvalue
    // (2 cos(2 pi a / nx) - 2 + 2 cos(2 pi b / ny) - 2) / dx^2.
    const std::uint64_t nx = 8, ny = 6;
    const double dx = 0.5, two_pi = 2 * std::numbers::pi;
    const int a = 1, b = 2;
    QField2D q = QField2D::zeros(nx, ny, dx);
    for (std::uint64_t i = 0; i < nx; ++i) {
        for (std::uint64_t j = 0; j < ny; ++j) {
            const double phase = two_pi * (a * double(i) / nx + b * double(j) / ny);
            q.values[2 * (i * ny + j)] = std::cos(phase);
            q.values[2 * (i * ny + j) + 1] = 3.0 * std::sin(phase);
        }
    }
    const double eig =
        (2 * std::cos(two_pi * a / nx) - 2 + 2 * std::cos(two_pi * b / ny) - 2) / (dx * dx);
    const QField2D lap = laplacian(q);
    for (std::size_t k = 0; k < q.values.size(); ++k) {
        EXPECT_NEAR(lap.values[k], eig * q.values[k], 1e-12);
    }
}

TEST(DryStep, MatchesUnfusedRungeKuttaBitForBit) {
    // The parameter set's grid and spacing differ from the field's on purpose: the stencil
    // must use the field's.
    ActiveNematicParams p = quiet_params();
    p.nx = 3;
    p.ny = 1000;
    p.dx = 5.0;
    p.dt = 0.03;
    p.k_r = 0.8;
    p.gamma_r = 1.3;
    p.zeta_eff = 1.7;
    p.a_landau = -0.4;
    p.c_landau = 3.1;
    // Spacings whose square is a power of two take a different path from the others.
    const std::uint64_t grids[][2] = {{1, 1}, {1, 4}, {3, 1}, {2, 2}, {5, 7}, {16, 9}, {7, 12}};
    for (double dx : {0.7, 0.5, 1.0}) {
        for (const auto& g : grids) {
            QField2D q = QField2D::random_perturbation(g[0], g[1], dx, 0.4, 11);
            QField2D want = q;
            NoiseState none;
            DryWorkspace work;
            for (int step = 0; step < 3; ++step) {
                dry_step(q, p, none, work);
                want = reference_rk4(want, p);
            }
            EXPECT_EQ(q.values, want.values) << g[0] << "x" << g[1] << " dx " << dx;
            EXPECT_EQ(q.dx, dx);
        }
    }
}

TEST(MolecularField, MatchesThePlainEvaluation) {
    ActiveNematicParams p = quiet_params();
    p.gamma_r = 1.0;
    p.k_r = 0.6;
    p.dx = 9.0;
    for (double dx : {0.7, 1.0}) {
        const QField2D q = QField2D::random_perturbation(6, 5, dx, 0.5, 4);
        EXPECT_EQ(molecular_field(q, p).values, reference_rate(q, p).values) << dx;
    }
}

TEST(DryStep, UniformFieldFollowsTheLocalOde) {
    // With zeta_eff = 0 a uniform (q, 0) obeys dq/dt = gamma (-2 a q - 4 c q^3), stepped here
    // by the scalar RK4 rule, and settles at q^2 = -a / (2 c).
    ActiveNematicParams p = quiet_params();
    p.zeta_eff = 0.0;
    p.a_landau = -0.3;
    p.c_landau = 2.0;
    p.gamma_r = 1.5;
    p.dt = 0.02;
    auto f = [&](double x) {
        return p.gamma_r * (-(2.0 * p.a_landau) * x - x * ((x * x) * (4.0 * p.c_landau)));
    };

    QField2D q = QField2D::uniform(3, 4, 1.0, 0.05, 0.0);
    double x = 0.05;
    NoiseState none;
    for (int step = 0; step < 2000; ++step) {
        dry_step(q, p, none);
        const double k1 = f(x), k2 = f(x + 0.5 * p.dt * k1), k3 = f(x + 0.5 * p.dt * k2),
                     k4 = f(x + p.dt * k3);
        x = x + p.dt / 6.0 * (((k1 + 2.0 * k2) + 2.0 * k3) + k4);
        for (std::size_t k = 0; k < q.len(); ++k) {
            ASSERT_EQ(q.values[2 * k], x) << "step " << step;
            ASSERT_EQ(q.values[2 * k + 1], 0.0);
        }
    }
    EXPECT_NEAR(x * x, 0.3 / 4.0, 1e-12);
}

TEST(DryStep, DefaultSetRelaxesToOneSixthKeepingTheDirector) {
    const ActiveNematicParams p = quiet_params();  // a_eff = -1.5, c_landau = 4.5
    QField2D q = QField2D::uniform(4, 4, 1.0, 0.03, -0.04);
    NoiseState none;
    for (int step = 0; step < 3000; ++step) dry_step(q, p, none);
    for (std::size_t k = 0; k < q.len(); ++k) {
        const double q1 = q.values[2 * k], q2 = q.values[2 * k + 1];
        EXPECT_NEAR(q1 * q1 + q2 * q2, 1.0 / 6.0, 1e-12);
        EXPECT_NEAR(q2 / q1, -4.0 / 3.0, 1e-12);
    }
}

// Parameters under which the deterministic part of the step is exactly nothing, so that a
// zero field afterwards holds the noise alone.
ActiveNematicParams noise_only_params() {
    ActiveNematicParams p = ActiveNematicParams::default_test();
    p.k_r = 0.0;
    p.zeta_eff = 0.0;
    p.a_landau = 0.0;
    p.c_landau = 0.0;
    p.noise_amp = 0.35;
    p.dt = 0.02;
    return p;
}

TEST(Noise, DrawsBoxMullerPairsFromTheKeyedStream) {
    ActiveNematicParams p = noise_only_params();
    p.nx = 7;  // the key comes from the parameter set, not the field
    p.ny = 5;
    const std::uint64_t n_steps = 2;
    QField2D q = QField2D::zeros(3, 2, 1.0);
    NoiseState noise = make_noise(p, n_steps);
    ASSERT_TRUE(noise.rng.has_value());
    for (std::uint64_t s = 0; s < n_steps; ++s) dry_step(q, p, noise);

    const std::uint64_t key =
        (7ULL * 6364136223846793005ULL) ^ (5ULL * 1442695040888963407ULL) ^ 2ULL;
    Xoshiro256pp raw(key);
    auto uniform = [&] { return static_cast<double>(raw.next_u64() >> 11) * 0x1p-53; };
    std::vector<double> want(q.values.size(), 0.0);
    for (std::uint64_t s = 0; s < n_steps; ++s) {
        for (std::size_t k = 0; k < q.len(); ++k) {
            const double u1 = uniform(), u2 = uniform();
            const double r = (0.35 * std::sqrt(0.02)) * std::sqrt(-2.0 * std::log(u1));
            want[2 * k] += r * std::cos(6.283185307179586 * u2);
            want[2 * k + 1] += r * std::sin(6.283185307179586 * u2);
        }
    }
    EXPECT_EQ(q.values, want);
}

TEST(Noise, SameRunLengthRepeatsAndAnotherOneChangesEveryDraw) {
    const ActiveNematicParams p = noise_only_params();
    auto first_step = [&](std::uint64_t n_steps) {
        QField2D q = QField2D::zeros(4, 4, 1.0);
        NoiseState noise = make_noise(p, n_steps);
        dry_step(q, p, noise);
        return q.values;
    };
    EXPECT_EQ(first_step(10), first_step(10));
    const std::vector<double> a = first_step(10), b = first_step(11);
    for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NE(a[k], b[k]) << k;
}

TEST(Noise, SeededStepReadsItsOwnBlocksOfTheSeedsStream) {
    // Step s of a seeded run reads blocks (s - 1) B ... of the ChaCha12 stream keyed by
    // (seed, grid), B = ceil(vertices / 4): rebuilt here from the raw block function, for a
    // run started at step 3 (so nothing depends on the steps before it).
    ActiveNematicParams p = noise_only_params();
    p.nx = 7;
    p.ny = 5;
    QField2D q = QField2D::zeros(7, 5, 1.0);  // 35 vertices: 9 blocks a step, the last cut short
    NoiseState noise = make_noise(p, 100, std::uint64_t{42}, 2);
    ASSERT_TRUE(noise.seeded.has_value());
    ASSERT_FALSE(noise.rng.has_value());
    dry_step(q, p, noise);

    const ChaCha12 stream(seeded_noise_key(42, 7, 5));
    std::vector<std::uint32_t> words;
    for (std::uint64_t b = 0; b < 9; ++b) {
        const auto block = ChaCha12::block(stream.key(), 2 * 9 + b);
        words.insert(words.end(), block.begin(), block.end());
    }
    auto uniform = [&](std::size_t w) {
        const std::uint64_t bits = std::uint64_t{words[w]} | (std::uint64_t{words[w + 1]} << 32);
        return static_cast<double>(bits >> 11) * 0x1p-53;
    };
    std::vector<double> want(q.values.size(), 0.0);
    for (std::size_t k = 0; k < q.len(); ++k) {
        const double u1 = uniform(4 * k), u2 = uniform(4 * k + 2);
        const double r = (0.35 * std::sqrt(0.02)) * std::sqrt(-2.0 * std::log(u1));
        want[2 * k] = r * std::cos(6.283185307179586 * u2);
        want[2 * k + 1] = r * std::sin(6.283185307179586 * u2);
    }
    EXPECT_EQ(q.values, want);
    // Without a seed the documented stream, keyed by the run's length.
    EXPECT_TRUE(make_noise(p, 100, std::nullopt, 0).rng.has_value());
}

TEST(Noise, OffUnlessTheAmplitudeIsPositive) {
    ActiveNematicParams p = noise_only_params();
    for (double amp : {0.0, -1.0, std::nan("")}) {
        p.noise_amp = amp;
        EXPECT_FALSE(make_noise(p, 5).rng.has_value()) << amp;
    }
}

}  // namespace
}  // namespace kestrane
