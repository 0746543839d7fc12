// The plaquette scan against the general 3 x 3 path: the same detections, bit for bit.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "core/field2d.hpp"
#include "geo/holonomy.hpp"
#include "grid2d/defect_scan.hpp"
#include "grid2d/frame.hpp"
#include "grid2d/run.hpp"

namespace kestrane {
namespace {

constexpr double pi = std::numbers::pi;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The general path, step by step, over every plaquette of the periodic grid: eigenframes as
// 3 x 3 matrices, the holonomy as the product of the four transitions (each later frame
// aligned to the earlier one as given), the angle from its trace, and the sign from the turn
// of each transition about the earlier frame's third axis.
std::vector<Detection> general_scan(const QField2D& q, double threshold) {
    std::vector<Detection> out;
    if (q.nx < 2 || q.ny < 2) return out;
    const auto frame = [&](std::uint64_t i, std::uint64_t j) {
        const std::size_t k = i * q.ny + j;
        return eigenframe(q.values[2 * k], q.values[2 * k + 1]);
    };
    for (std::uint64_t i = 0; i < q.nx; ++i) {
        for (std::uint64_t j = 0; j < q.ny; ++j) {
            const std::uint64_t i1 = (i + 1) % q.nx, j1 = (j + 1) % q.ny;
            const std::array<Frame, 4> f = {frame(i, j), frame(i1, j), frame(i1, j1), frame(i, j1)};
            Mat3 h = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
            for (std::size_t k = 0; k < 4; ++k) {
                h = mat3_mul(h, transition(f[k], align_frame(f[k], f[(k + 1) % 4])));
            }
            const double angle = holonomy_angle(h);
            if (!(threshold < angle)) continue;
            double turn = 0.0;
            for (std::size_t k = 0; k < 4; ++k) {
                const Mat3 t = transition(f[k], align_frame(f[k], f[(k + 1) % 4]));
                const double step = std::atan2(t[3], t[0]);
                turn += f[k][8] < 0.0 ? -step : step;
            }
            out.push_back(Detection{i, j, h, angle, turn > -pi / 2 ? 1 : -1});
        }
    }
    return out;
}

QField2D field_of(std::uint64_t nx, std::uint64_t ny,
                  const std::function<std::array<double, 2>(std::uint64_t, std::uint64_t)>& at) {
    QField2D q = QField2D::zeros(nx, ny, 1.0);
    for (std::uint64_t i = 0; i < nx; ++i) {
        for (std::uint64_t j = 0; j < ny; ++j) {
            const auto [q1, q2] = at(i, j);
            q.values[2 * (i * ny + j)] = q1;
            q.values[2 * (i * ny + j) + 1] = q2;
        }
    }
    return q;
}

QField2D random_field(std::uint64_t nx, std::uint64_t ny, std::uint32_t seed, double scale) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    return field_of(nx, ny, [&](std::uint64_t, std::uint64_t) {
        return std::array<double, 2>{scale * u(gen), scale * u(gen)};
    });
}

// Smooth, with a few cores: the phase of a product of (z - z_k) or its conjugate.
QField2D cores_field(std::uint64_t n, std::uint32_t seed, int cores) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> pos(0.0, double(n - 1));
    std::vector<std::array<double, 3>> centres;
    for (int k = 0; k < cores; ++k) centres.push_back({pos(gen), pos(gen), k % 2 ? -1.0 : 1.0});
    return field_of(n, n, [&](std::uint64_t i, std::uint64_t j) {
        double phase = 0.3;
        for (const auto& c : centres) phase += c[2] * std::atan2(j - c[1], i - c[0]);
        return std::array<double, 2>{0.5 * std::cos(phase), 0.5 * std::sin(phase)};
    });
}

// Directors drawn from a set where column dots are exactly 0 and half turns exact: the
// alignment's ties and the clamp of the angle are exercised on every plaquette.
QField2D axes_field(std::uint64_t nx, std::uint64_t ny, std::uint32_t seed) {
    const std::array<std::array<double, 2>, 8> choices = {{{1, 0},
                                                           {-1, 0},
                                                           {0, 1},
                                                           {0, -1},
                                                           {1, 1},
                                                           {-1, -1},
                                                           {0.25, 0},
                                                           {-3, 0}}};
    std::mt19937_64 gen(seed);
    return field_of(nx, ny, [&](std::uint64_t, std::uint64_t) { return choices[gen() % 8]; });
}

QField2D with(QField2D q, const std::vector<std::array<std::uint64_t, 2>>& at, double q1,
              double q2) {
    for (const auto& [i, j] : at) {
        q.values[2 * (i * q.ny + j)] = q1;
        q.values[2 * (i * q.ny + j) + 1] = q2;
    }
    return q;
}

struct FieldCase {
    std::string name;
    QField2D q;
};

std::vector<FieldCase> field_table() {
    std::vector<FieldCase> t;
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        t.push_back({"random " + std::to_string(seed), random_field(41, 37, seed, 1.0)});
    }
    t.push_back({"random, huge", random_field(23, 29, 4, 1e300)});
    t.push_back({"random, tiny", random_field(23, 29, 5, 1e-300)});
    t.push_back({"random, subnormal", random_field(23, 29, 6, 1e-310)});
    t.push_back({"random, mixed extremes", field_of(19, 17, [](std::uint64_t i, std::uint64_t j) {
                     const double s = (i + j) % 3 == 0 ? 1e300 : (i * j) % 2 ? 1e-300 : 1.0;
                     return std::array<double, 2>{s * std::cos(0.7 * i + 0.3 * j * j),
                                                  s * std::sin(0.7 * i + 0.3 * j * j)};
                 })});
    for (int cores : {1, 2, 6}) t.push_back({"cores " + std::to_string(cores), cores_field(48, 7 + cores, cores)});
    t.push_back({"director on the axes", axes_field(31, 33, 8)});
    // Directors at whole eighth turns, through rounded cos and sin: neighbours a quarter turn
    // apart have column dots of a few 1e-17 of either sign, where the alignment's scores tie
    // in rounding although d is not zero.
    // A quarter turn within rounding: the axes (1, 1e-15) and (-e, 1) have a column dot of
    // 1e-15 - e, a few 1e-17 of either sign here, too small to move (d + d) + 1 or
    // (-d - d) + 1 off 1, so the alignment's scores tie although d is not zero.
    t.push_back({"near ties", field_of(2, 41, [](std::uint64_t i, std::uint64_t j) {
                     const double e = 1e-15 + (double(j) - 20.0) * 4e-18;
                     return i == 0 ? std::array<double, 2>{1.0, 2e-15}
                                   : std::array<double, 2>{-1.0, -2.0 * e};
                 })});
    t.push_back({"director at eighth turns", [] {
                     std::mt19937_64 gen(16);
                     return field_of(37, 35, [&](std::uint64_t, std::uint64_t) {
                         const double theta = double(gen() % 8) * pi / 4 + double(gen() % 3) * 1e-17;
                         return std::array<double, 2>{0.5 * std::cos(2 * theta), 0.5 * std::sin(2 * theta)};
                     });
                 }()});
    t.push_back({"diagonal, q1 < 0", QField2D::uniform(9, 11, 1.0, -0.4, 0.0)});
    t.push_back({"diagonal, mixed signs", field_of(17, 15, [](std::uint64_t i, std::uint64_t j) {
                     return std::array<double, 2>{(i * 7 + j * 3) % 5 < 2 ? -0.3 : 0.2,
                                                  (i + j) % 4 == 0 ? 1e-18 : 0.0};
                 })});
    t.push_back({"constant", QField2D::uniform(12, 10, 1.0, 0.3, 0.1)});
    t.push_back({"zero", QField2D::zeros(6, 7, 1.0)});
    t.push_back({"NaN vertices", with(random_field(21, 19, 9, 1.0), {{0, 0}, {5, 7}, {20, 18}, {10, 0}}, nan, 0.1)});
    t.push_back({"infinite vertices", with(random_field(21, 19, 10, 1.0), {{3, 3}, {4, 9}}, inf, -inf)});
    t.push_back({"1 x n", random_field(1, 40, 11, 1.0)});
    t.push_back({"n x 1", random_field(40, 1, 12, 1.0)});
    t.push_back({"2 x 2", random_field(2, 2, 13, 1.0)});
    t.push_back({"2 x 2 core", cores_field(2, 14, 1)});
    t.push_back({"2 x n", random_field(2, 64, 15, 1.0)});
    return t;
}

const double thresholds[] = {pi / 2, -1.0, 0.0, 1e-9, 3.0, pi, 4.0, nan, -inf};

TEST(ScanIdentity, DetectionsMatchTheGeneralPathBitForBit) {
    for (const FieldCase& c : field_table()) {
        for (double threshold : thresholds) {
            const std::vector<Detection> want = general_scan(c.q, threshold);
            const std::vector<Detection> got = scan_defects(c.q, threshold);
            ASSERT_EQ(got.size(), want.size()) << c.name << ", threshold " << threshold;
            for (std::size_t k = 0; k < want.size(); ++k) {
                EXPECT_EQ(got[k].i, want[k].i) << c.name;
                EXPECT_EQ(got[k].j, want[k].j) << c.name;
                EXPECT_EQ(std::bit_cast<std::uint64_t>(got[k].angle),
                          std::bit_cast<std::uint64_t>(want[k].angle))
                    << c.name << " at " << want[k].i << ", " << want[k].j;
                EXPECT_EQ(got[k].charge_sign, want[k].charge_sign) << c.name;
                // Entry for entry; a zero may carry either sign.
                for (int e = 0; e < 9; ++e) EXPECT_EQ(got[k].holonomy[e], want[k].holonomy[e]) << c.name;
            }

            DefectCounts counts = count_defects(c.q, threshold);
            std::uint64_t plus = 0;
            for (const Detection& d : want) plus += d.charge_sign > 0;
            EXPECT_EQ(counts.n_defects, want.size()) << c.name;
            EXPECT_EQ(counts.n_plus, plus) << c.name;
            EXPECT_EQ(counts.n_minus, want.size() - plus) << c.name;
        }
    }
}

// Every plaquette's angle, not only the reported ones: with threshold -inf each plaquette
// with finite corners is reported, so the whole angle field is compared.
TEST(ScanIdentity, EveryAngleOfAFieldMatches) {
    for (const FieldCase& c : field_table()) {
        const std::vector<Detection> want = general_scan(c.q, -inf);
        const std::vector<Detection> got = scan_defects(c.q, -inf);
        ASSERT_EQ(got.size(), want.size()) << c.name;
        std::size_t differing = 0;
        for (std::size_t k = 0; k < want.size(); ++k) {
            differing += std::bit_cast<std::uint64_t>(got[k].angle) !=
                         std::bit_cast<std::uint64_t>(want[k].angle);
        }
        EXPECT_EQ(differing, 0u) << c.name;
    }
}

}  // namespace
}  // namespace kestrane
