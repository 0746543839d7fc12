// Line building, Frenet geometry, the loop detector and event matching.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "core/field3d.hpp"
#include "geo/disclination_events.hpp"
#include "geo/disclination_line.hpp"
#include "geo/holonomy.hpp"

namespace kestrane {
namespace {

constexpr std::uint64_t N = 8;  // fixtures live on an 8^3 grid with spacing 1

std::uint64_t at(std::uint64_t i, std::uint64_t j, std::uint64_t k) { return (i * N + j) * N + k; }

DisclinationPoint edge(std::uint64_t i0, std::uint64_t j0, std::uint64_t k0, std::uint64_t i1,
                       std::uint64_t j1, std::uint64_t k1) {
    return {at(i0, j0, k0), at(i1, j1, k1),
            {(static_cast<double>(i0 + i1)) / 2, (static_cast<double>(j0 + j1)) / 2,
             (static_cast<double>(k0 + k1)) / 2},
            DisclinationCharge::half_plus};
}

TEST(BuildLines, FourConsecutiveEdgesMakeAnOpenLine) {
    std::vector<DisclinationPoint> points;
    for (std::uint64_t i = 0; i < 4; ++i) points.push_back(edge(i, 2, 2, i + 1, 2, 2));
    const auto lines = build_lines(points);
    ASSERT_EQ(lines.size(), 1u);
    const auto& l = lines[0];
    ASSERT_EQ(l.vertices.size(), 5u);
    const double sign = l.vertices[0][0] < 1.0 ? 1.0 : -1.0;  // either end may start
    const std::vector<double> xs = sign > 0 ? std::vector<double>{0.5, 1.5, 2.5, 3.5, 3.5}
                                            : std::vector<double>{3.5, 2.5, 1.5, 0.5, 0.5};
    for (std::size_t t = 0; t < 5; ++t) {
        EXPECT_EQ(l.vertices[t], (Vec3{xs[t], 2.0, 2.0}));
        EXPECT_EQ(l.tangents[t], t < 4 ? (Vec3{sign, 0.0, 0.0}) : (Vec3{0.0, 0.0, 0.0}));
    }
    EXPECT_EQ(l.curvatures, (std::vector<double>{0, 0, 0, 1, 0}));
    EXPECT_EQ(l.torsions, (std::vector<double>{0, 0, 0, 0, 0}));
    EXPECT_FALSE(l.is_loop);
    EXPECT_EQ(l.length(), 3.0);
    EXPECT_EQ(l.mean_curvature(), 0.2);
    EXPECT_EQ(l.charge, DisclinationCharge::half_plus);
}

TEST(BuildLines, SingleEdgeAndTwoDisjointEdges) {
    const auto one = build_lines({edge(1, 1, 1, 1, 1, 2)});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].vertices, (std::vector<Vec3>{{1, 1, 1.5}, {1, 1, 1.5}}));
    EXPECT_EQ(one[0].tangents, (std::vector<Vec3>{{0, 0, 0}, {0, 0, 0}}));
    EXPECT_EQ(one[0].curvatures, (std::vector<double>{0, 0}));
    EXPECT_EQ(one[0].torsions, (std::vector<double>{0, 0}));
    EXPECT_EQ(one[0].length(), 0.0);

    const auto two = build_lines({edge(1, 1, 1, 1, 1, 2), edge(5, 5, 5, 6, 5, 5)});
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].vertices.size() + two[1].vertices.size(), 4u);
    EXPECT_TRUE(build_lines({}).empty());
}

TEST(BuildLines, SquareOfSideTwoIsALoop) {
    // The eight unit edges round the square (1..3) x (1..3) in the plane z = 4.
    std::vector<DisclinationPoint> points = {
        edge(1, 1, 4, 2, 1, 4), edge(2, 1, 4, 3, 1, 4), edge(3, 1, 4, 3, 2, 4), edge(3, 2, 4, 3, 3, 4),
        edge(2, 3, 4, 3, 3, 4), edge(1, 3, 4, 2, 3, 4), edge(1, 2, 4, 1, 3, 4), edge(1, 1, 4, 1, 2, 4)};
    const auto lines = build_lines(points);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].is_loop);
    EXPECT_EQ(lines[0].vertices.size(), 8u);
    for (const auto& v : lines[0].vertices) EXPECT_EQ(v[2], 4.0);
}

TEST(BuildLines, TShapeFollowsOneBranch) {
    // A bar along x from (0,4,4) to (4,4,4) and a stem from (2,4,4) up to (2,6,4).
    std::vector<DisclinationPoint> points;
    for (std::uint64_t i = 0; i < 4; ++i) points.push_back(edge(i, 4, 4, i + 1, 4, 4));
    points.push_back(edge(2, 4, 4, 2, 5, 4));
    points.push_back(edge(2, 5, 4, 2, 6, 4));
    const auto lines = build_lines(points);
    ASSERT_EQ(lines.size(), 1u);
    // From an end vertex through the junction into one other branch: 4 or 5 grid vertices.
    const auto n = lines[0].vertices.size();
    EXPECT_TRUE(n == 4u || n == 5u) << n;
    EXPECT_FALSE(lines[0].is_loop);
}

// Two +1/2 and two -1/2 straight lines along z through vertex columns, with a small biaxial
// term so that the two minor axes are distinct. The core vertices hold Q = 0.
QField3D four_lines(std::uint64_t n, std::uint64_t nz, std::uint64_t shift_i, std::uint64_t shift_j) {
    struct Core {
        double x, y, s;
    };
    const double a = static_cast<double>(n) / 4;
    const Core cores[4] = {{a, a, 0.5}, {3 * a, a, -0.5}, {a, 3 * a, -0.5}, {3 * a, 3 * a, 0.5}};
    auto q = QField3D::zeros(n, n, nz, 1.0);
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t j = 0; j < n; ++j) {
            double theta = 0.0;
            bool core = false;
            for (const Core& c : cores) {
                const double dx = static_cast<double>(i) - c.x, dy = static_cast<double>(j) - c.y;
                core = core || (dx == 0 && dy == 0);
                theta += c.s * std::atan2(dy, dx);
            }
            const double s0 = 0.5, beta = 0.05;
            const double nx = std::cos(theta), ny = std::sin(theta);
            // S0 (n n - I/3) + beta (m m - z z), m the in-plane normal of n.
            const double q11 = s0 * (nx * nx - 1.0 / 3) + beta * ny * ny;
            const double q12 = s0 * nx * ny - beta * nx * ny;
            const double q22 = s0 * (ny * ny - 1.0 / 3) + beta * nx * nx;
            const std::uint64_t si = (i + shift_i) % n, sj = (j + shift_j) % n;
            for (std::uint64_t l = 0; l < nz; ++l) {
                double* v = &q.values[5 * ((si * n + sj) * nz + l)];
                if (core) continue;
                v[0] = q11;
                v[1] = q12;
                v[3] = q22;
            }
        }
    return q;
}

std::vector<Vec3> sorted_centroids(const std::vector<DisclinationLine>& lines) {
    std::vector<Vec3> out;
    for (const auto& l : lines) out.push_back(line_centroid(l));
    std::sort(out.begin(), out.end());
    return out;
}

TEST(DetectLines, FourStraightLinesAlongZ) {
    const std::uint64_t n = 16, nz = 6;
    const auto lines = detect_disclination_lines(four_lines(n, nz, 0, 0));
    ASSERT_EQ(lines.size(), 4u);
    for (const auto& l : lines) {
        EXPECT_TRUE(l.is_loop);
        ASSERT_EQ(l.vertices.size(), nz);
        for (const auto& v : l.vertices) {
            EXPECT_EQ(v[0], l.vertices[0][0]);
            EXPECT_EQ(v[1], l.vertices[0][1]);
        }
    }
    const auto centres = sorted_centroids(lines);
    EXPECT_EQ(centres[0][0], 4.0);
    EXPECT_EQ(centres[0][1], 4.0);
    EXPECT_EQ(centres[3][0], 12.0);
    EXPECT_EQ(centres[3][1], 12.0);

    // Moving the field by whole cells moves the lines with it and changes nothing else.
    for (auto [si, sj] : {std::pair<std::uint64_t, std::uint64_t>{3, 0}, {5, 11}}) {
        const auto moved = detect_disclination_lines(four_lines(n, nz, si, sj));
        ASSERT_EQ(moved.size(), 4u);
        std::vector<Vec3> expect;
        for (Vec3 c : centres) {
            c[0] = std::fmod(c[0] + static_cast<double>(si), static_cast<double>(n));
            c[1] = std::fmod(c[1] + static_cast<double>(sj), static_cast<double>(n));
            expect.push_back(c);
        }
        std::sort(expect.begin(), expect.end());
        EXPECT_EQ(sorted_centroids(moved), expect);
        for (const auto& l : moved) EXPECT_EQ(l.vertices.size(), nz);
    }
}

TEST(DetectLines, UniformEmptyAndNaNFieldsGiveNoLines) {
    EXPECT_TRUE(detect_disclination_lines(QField3D::uniform(4, 4, 4, 1.0, 0.4, 0, 0, -0.2, 0)).empty());
    EXPECT_TRUE(detect_disclination_lines(QField3D::zeros(0, 4, 4, 1.0)).empty());
    auto q = QField3D::uniform(3, 3, 3, 1.0, std::nan(""), 0, 0, 0, 0);
    EXPECT_TRUE(detect_disclination_lines(q).empty());
}


// Rotation by t about the unit axis (x, y, z).
Frame rotation(double x, double y, double z, double t) {
    const double c = std::cos(t), s = std::sin(t), v = 1 - c;
    return {c + x * x * v,     x * y * v - z * s, x * z * v + y * s,
            y * x * v + z * s, c + y * y * v,     y * z * v - x * s,
            z * x * v - y * s, z * y * v + x * s, c + z * z * v};
}

TEST(LoopHolonomy, ChainedAlignmentGivesTheSignPatternWhateverTheAxisSigns) {
    // Frames turning through a non-planar loop, each given with an arbitrary proper sign
    // pattern: the chained holonomy is a diagonal sign matrix, the same for every pattern.
    std::mt19937_64 gen(11);
    const double patterns[4][3] = {{1, 1, 1}, {-1, -1, 1}, {-1, 1, -1}, {1, -1, -1}};
    for (double turn : {0.0, std::numbers::pi}) {
        std::vector<Frame> loop;
        for (int k = 0; k < 6; ++k) {
            const double a = 2 * std::numbers::pi * k / 6;
            // The director goes once round while the frame tilts out of the plane.
            Frame f = mat3_mul(rotation(std::cos(a), std::sin(a), 0.0, 0.4),
                               rotation(0.0, 0.0, 1.0, turn * k / 6));
            loop.push_back(f);
        }
        const Mat3 reference = loop_holonomy(loop);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(std::fabs(reference[3 * r + c]), r == c ? 1.0 : 0.0, 1e-12);
        EXPECT_NEAR(holonomy_angle(reference), turn, 1e-6);
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<Frame> flipped = loop;
            for (Frame& f : flipped) {
                const auto& s = patterns[gen() % 4];
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c) f[3 * r + c] *= s[c];
            }
            const Mat3 h = loop_holonomy(flipped);
            for (int e = 0; e < 9; ++e) EXPECT_NEAR(h[e], reference[e], 1e-12);
        }
    }
}

DisclinationLine line_at(double x, double y, double z) {
    DisclinationLine l;
    l.vertices = {{x, y, z - 0.5}, {x, y, z + 0.5}};
    frenet_geometry(l);
    return l;
}

TEST(DetectEvents, MovesCreationsAnnihilationsAndReconnections) {
    const std::vector<DisclinationLine> a = {line_at(1, 1, 1), line_at(5, 5, 5)};
    EXPECT_TRUE(detect_events(a, a, 3, 1.0).empty());
    // A line moving less than the threshold is the same line; by the threshold, a new one.
    EXPECT_TRUE(detect_events({line_at(1, 1, 1)}, {line_at(1.5, 1, 1)}, 3, 1.0).empty());
    const auto moved = detect_events({line_at(1, 1, 1)}, {line_at(2, 1, 1)}, 3, 1.0);
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(moved[0].kind, DisclinationEventKind::creation);
    EXPECT_EQ(moved[0].position, (Vec3{2, 1, 1}));
    EXPECT_EQ(moved[1].kind, DisclinationEventKind::annihilation);
    EXPECT_EQ(moved[1].position, (Vec3{1, 1, 1}));
    EXPECT_EQ(moved[1].frame, 3u);

    // A split: both halves within reach of the old line, the old line nearest to one of them.
    const auto split = detect_events({line_at(4, 4, 4)}, {line_at(4.3, 4, 4), line_at(3.6, 4, 4)}, 7, 1.0);
    ASSERT_EQ(split.size(), 1u);
    EXPECT_EQ(split[0].kind, DisclinationEventKind::reconnection);
    EXPECT_EQ(split[0].lines, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(split[0].position, (Vec3{4, 4, 4}));
    // And the merge, seen the other way round.
    const auto merge = detect_events({line_at(4.3, 4, 4), line_at(3.6, 4, 4)}, {line_at(4, 4, 4)}, 7, 1.0);
    ASSERT_EQ(merge.size(), 1u);
    EXPECT_EQ(merge[0].lines, (std::vector<std::uint64_t>{0, 1}));

    // Ties go to the lower index; empty sides give one event per line.
    const auto tie = detect_events({line_at(0, 0, 0), line_at(2, 0, 0)}, {line_at(1, 0, 0)}, 1, 1.5);
    ASSERT_EQ(tie.size(), 1u);  // both previous lines match the current one: a merge
    EXPECT_EQ(tie[0].kind, DisclinationEventKind::reconnection);
    EXPECT_EQ(detect_events({}, a, 1, 1.0).size(), 2u);
    EXPECT_EQ(detect_events(a, {}, 1, 1.0)[1].kind, DisclinationEventKind::annihilation);
    DisclinationLine nan_line = line_at(std::nan(""), 0, 0);
    EXPECT_EQ(detect_events({nan_line}, {nan_line}, 1, 1.0).size(), 2u);
}

}  // namespace
}  // namespace kestrane
