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
const LineGrid kGrid{N, N, N, 1.0};

std::uint64_t at(std::uint64_t i, std::uint64_t j, std::uint64_t k) {
    return ((i % N) * N + j % N) * N + k % N;
}

// The pierced edge from vertex (i, j, k) one step along `axis`, indices taken periodically;
// its position is the midpoint as the detector writes it (never wrapped).
DisclinationPoint edge(std::uint64_t i, std::uint64_t j, std::uint64_t k, std::uint8_t axis) {
    std::uint64_t c[3] = {i % N, j % N, k % N};
    Vec3 mid{static_cast<double>(c[0]), static_cast<double>(c[1]), static_cast<double>(c[2])};
    mid[axis] += 0.5;
    std::uint64_t e[3] = {c[0], c[1], c[2]};
    e[axis] += 1;
    return {at(c[0], c[1], c[2]), at(e[0], e[1], e[2]), mid, DisclinationCharge::half_plus, axis};
}

double max_step(const DisclinationLine& l) {
    double m = 0.0;
    for (std::size_t t = 1; t < l.vertices.size(); ++t) m = std::max(m, norm(sub(l.vertices[t], l.vertices[t - 1])));
    return m;
}

TEST(BuildLines, FourConsecutiveEdgesMakeAnOpenLine) {
    std::vector<DisclinationPoint> points;
    for (std::uint64_t i = 0; i < 4; ++i) points.push_back(edge(i, 2, 2, 0));
    const auto lines = build_lines(points, kGrid);
    ASSERT_EQ(lines.size(), 1u);
    const auto& l = lines[0];
    // From the free end of the first point: one vertex per edge, none repeated.
    ASSERT_EQ(l.vertices.size(), 4u);
    for (std::size_t t = 0; t < 4; ++t) {
        EXPECT_EQ(l.vertices[t], (Vec3{0.5 + static_cast<double>(t), 2.0, 2.0}));
        EXPECT_EQ(l.tangents[t], (Vec3{1.0, 0.0, 0.0}));
    }
    EXPECT_EQ(l.curvatures, (std::vector<double>{0, 0, 0, 0}));
    EXPECT_EQ(l.torsions, (std::vector<double>{0, 0, 0, 0}));
    EXPECT_FALSE(l.is_loop);
    EXPECT_EQ(l.winding, (std::array<std::int64_t, 3>{0, 0, 0}));
    EXPECT_EQ(l.length(), 3.0);
    EXPECT_EQ(l.mean_curvature(), 0.0);
    EXPECT_EQ(l.charge, DisclinationCharge::half_plus);
    EXPECT_EQ(l.box, (Vec3{8.0, 8.0, 8.0}));
}

TEST(BuildLines, SingleEdgeAndTwoDisjointEdges) {
    const auto one = build_lines({edge(1, 1, 1, 2)}, kGrid);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].vertices, (std::vector<Vec3>{{1, 1, 1.5}}));
    EXPECT_EQ(one[0].tangents, (std::vector<Vec3>{{1, 0, 0}}));
    EXPECT_EQ(one[0].curvatures, (std::vector<double>{0}));
    EXPECT_EQ(one[0].length(), 0.0);

    const auto two = build_lines({edge(5, 5, 5, 0), edge(1, 1, 1, 2)}, kGrid);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].vertices, (std::vector<Vec3>{{5.5, 5, 5}}));  // in the order of the points
    EXPECT_EQ(two[1].vertices, (std::vector<Vec3>{{1, 1, 1.5}}));
    EXPECT_TRUE(build_lines({}, kGrid).empty());
}

std::vector<DisclinationPoint> square(std::uint64_t i0, std::uint64_t j0, std::uint64_t k) {
    // The eight unit edges round the square (i0..i0+2) x (j0..j0+2) in the plane z = k.
    return {edge(i0, j0, k, 0),     edge(i0 + 1, j0, k, 0),     edge(i0 + 2, j0, k, 1),
            edge(i0 + 2, j0 + 1, k, 1), edge(i0 + 1, j0 + 2, k, 0), edge(i0, j0 + 2, k, 0),
            edge(i0, j0 + 1, k, 1),     edge(i0, j0, k, 1)};
}

TEST(BuildLines, SquareOfSideTwoIsOneLoopWhereverItSits) {
    const double octagon = 4.0 + 2.0 * std::sqrt(2.0);  // the edge midpoints' polygon
    // Inside the box, and across both seams at once (vertices 7, 0, 1 in x and y).
    for (auto [i0, j0] : {std::pair<std::uint64_t, std::uint64_t>{1, 1}, {7, 7}, {7, 2}}) {
        const auto lines = build_lines(square(i0, j0, 4), kGrid);
        ASSERT_EQ(lines.size(), 1u);
        const auto& l = lines[0];
        EXPECT_TRUE(l.is_loop);
        EXPECT_EQ(l.winding, (std::array<std::int64_t, 3>{0, 0, 0}));
        ASSERT_EQ(l.vertices.size(), 8u);
        for (const auto& v : l.vertices) EXPECT_EQ(v[2], 4.0);
        EXPECT_LE(max_step(l), 1.0);  // no jump across the seam
        EXPECT_NEAR(l.length(), octagon, 1e-12);
        const Vec3 c = line_centroid(l);
        EXPECT_NEAR(c[0], std::fmod(static_cast<double>(i0) + 1.0, 8.0), 1e-12);
        EXPECT_NEAR(c[1], std::fmod(static_cast<double>(j0) + 1.0, 8.0), 1e-12);
        for (const auto& t : l.tangents) EXPECT_NEAR(norm(t), 1.0, 1e-12);
    }
}

TEST(BuildLines, ATJunctionKeepsTheStraightBranchAndLosesNoEdge) {
    // A bar along x from (0,4,4) to (4,4,4) and a stem from (2,4,4) up to (2,6,4).
    std::vector<DisclinationPoint> points;
    for (std::uint64_t i = 0; i < 4; ++i) points.push_back(edge(i, 4, 4, 0));
    points.push_back(edge(2, 4, 4, 1));
    points.push_back(edge(2, 5, 4, 1));
    const auto lines = build_lines(points, kGrid);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].vertices.size(), 4u);  // the bar goes straight through the junction
    EXPECT_EQ(lines[0].mean_curvature(), 0.0);
    EXPECT_EQ(lines[1].vertices, (std::vector<Vec3>{{2, 4.5, 4}, {2, 5.5, 4}}));
    for (const auto& l : lines) EXPECT_FALSE(l.is_loop);
}

TEST(BuildLines, LinesThroughThePeriodicBoxCloseWithTheirWinding) {
    for (std::uint8_t axis = 0; axis < 3; ++axis) {
        std::vector<DisclinationPoint> points;
        for (std::uint64_t s = 0; s < N; ++s) {
            std::uint64_t c[3] = {2, 3, 5};
            c[axis] = (s + 3) % N;  // listed from mid-box: the line still starts at its first point
            points.push_back(edge(c[0], c[1], c[2], axis));
        }
        const auto lines = build_lines(points, kGrid);
        ASSERT_EQ(lines.size(), 1u);
        const auto& l = lines[0];
        EXPECT_TRUE(l.is_loop);
        std::array<std::int64_t, 3> w{0, 0, 0};
        w[axis] = 1;
        EXPECT_EQ(l.winding, w);
        ASSERT_EQ(l.vertices.size(), N);
        for (std::size_t t = 0; t < N; ++t) {
            EXPECT_EQ(l.vertices[t][axis], 3.5 + static_cast<double>(t));  // unwrapped: past 8
            EXPECT_EQ(l.curvatures[t], 0.0);
            EXPECT_EQ(l.torsions[t], 0.0);
        }
        EXPECT_EQ(l.length(), 8.0);
    }
}

TEST(BuildLines, ADiagonalStaircaseIsStraightAndWindsTwice) {
    // x and y edges alternating from (0,0,2) to (8,8,2): one closed line winding once round
    // x and once round y, whose edge midpoints are collinear.
    std::vector<DisclinationPoint> points;
    for (std::uint64_t i = 0; i < N; ++i) {
        points.push_back(edge(i, i, 2, 0));
        points.push_back(edge(i + 1, i, 2, 1));
    }
    const auto lines = build_lines(points, kGrid);
    ASSERT_EQ(lines.size(), 1u);
    const auto& l = lines[0];
    EXPECT_TRUE(l.is_loop);
    EXPECT_EQ(l.winding, (std::array<std::int64_t, 3>{1, 1, 0}));
    ASSERT_EQ(l.vertices.size(), 2 * N);
    EXPECT_NEAR(l.length(), 8.0 * std::sqrt(2.0), 1e-12);
    for (std::size_t t = 0; t < l.vertices.size(); ++t) {
        EXPECT_NEAR(l.curvatures[t], 0.0, 1e-12);
        EXPECT_NEAR(l.tangents[t][0], std::sqrt(0.5), 1e-12);
        EXPECT_NEAR(l.tangents[t][1], std::sqrt(0.5), 1e-12);
    }
    // The centroid of a line along the box's diagonal is the middle of the box in both.
    EXPECT_EQ(line_centroid(l), (Vec3{4.0, 4.0, 2.0}));
}

TEST(BuildLines, TwoLinesThroughOneVertexGoStraightOn) {
    // A line along x and one along y share vertex (4,4,4): four pierced edges meet there.
    std::vector<DisclinationPoint> points;
    for (std::uint64_t s = 0; s < N; ++s) {
        points.push_back(edge(s, 4, 4, 0));
        points.push_back(edge(4, s, 4, 1));
    }
    const auto lines = build_lines(points, kGrid);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].winding, (std::array<std::int64_t, 3>{1, 0, 0}));
    EXPECT_EQ(lines[1].winding, (std::array<std::int64_t, 3>{0, 1, 0}));
    for (const auto& l : lines) EXPECT_EQ(l.mean_curvature(), 0.0);
}

TEST(BuildLines, OneVertexAlongAnAxisMakesAnEdgeIntoAClosedLine) {
    // With one vertex along x, the x edge of a vertex leaves and comes back to it.
    const LineGrid flat{1, 4, 4, 0.5};
    const DisclinationPoint p{5, 5, {0.25, 0.5, 0.5}, DisclinationCharge::half_plus, 0};
    const auto lines = build_lines({p}, flat);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].is_loop);
    EXPECT_EQ(lines[0].winding, (std::array<std::int64_t, 3>{1, 0, 0}));
    EXPECT_EQ(lines[0].length(), 0.5);
    EXPECT_EQ(lines[0].tangents[0], (Vec3{1.0, 0.0, 0.0}));
    EXPECT_EQ(lines[0].curvatures[0], 0.0);
}

TEST(FrenetGeometry, ClosedLinesUseTheClosingSegment) {
    // A regular polygon of many vertices on a circle of radius 3: curvature 1/3 at every
    // vertex to second order, torsion zero; an open copy would be one-sided at its ends.
    DisclinationLine l;
    const int m = 400;
    for (int t = 0; t < m; ++t) {
        const double a = 2 * std::numbers::pi * t / m;
        l.vertices.push_back({3 * std::cos(a), 3 * std::sin(a), 1.0});
    }
    l.is_loop = true;
    frenet_geometry(l);
    for (int t = 0; t < m; ++t) {
        EXPECT_NEAR(l.curvatures[t], 1.0 / 3.0, 1e-4);
        EXPECT_NEAR(l.torsions[t], 0.0, 1e-12);
    }
    EXPECT_NEAR(l.length(), 6 * std::numbers::pi, 1e-3);
    // The winding shifts the far side of the closing segment; a helix through the box has
    // constant curvature and torsion at its ends as well as inside.
    DisclinationLine helix;
    const double r = 1.0, pitch = 4.0;  // z rises by `pitch` per turn
    for (int t = 0; t < m; ++t) {
        const double a = 2 * std::numbers::pi * t / m;
        helix.vertices.push_back({r * std::cos(a), r * std::sin(a), pitch * t / m});
    }
    helix.is_loop = true;
    helix.winding = {0, 0, 1};
    helix.box = {0.0, 0.0, pitch};
    frenet_geometry(helix);
    const double c = pitch / (2 * std::numbers::pi);  // z = c * angle
    for (int t : {0, 1, m / 2, m - 1}) {
        EXPECT_NEAR(helix.curvatures[t], r / (r * r + c * c), 1e-4) << t;
        EXPECT_NEAR(helix.torsions[t], c / (r * r + c * c), 1e-4) << t;
    }
}

DisclinationLine circle_line(double r, int m, bool closed, int count) {
    // `count` of the m vertices of a regular polygon on a circle of radius r, centred off the
    // origin.
    DisclinationLine l;
    for (int t = 0; t < count; ++t) {
        const double a = 2 * std::numbers::pi * t / m;
        l.vertices.push_back({5.0 + r * std::cos(a), -2.0 + r * std::sin(a), 1.0});
    }
    l.is_loop = closed;
    line_geometry(l);
    return l;
}

TEST(SmoothGeometry, CirclesAndArcsReadTheirRadiusToTheirEnds) {
    for (double r : {0.7, 3.0, 40.0}) {
        const auto loop = circle_line(r, 300, true, 300);
        const auto arc = circle_line(r, 300, false, 90);  // open: the ends read it as well
        for (const auto* l : {&loop, &arc}) {
            for (std::size_t t = 0; t < l->vertices.size(); ++t) {
                EXPECT_NEAR(l->smooth_curvatures[t] * r, 1.0, 1e-3) << r << " " << t;
                EXPECT_NEAR(l->smooth_torsions[t], 0.0, 1e-9);
                // Tangent across the radius, pointing the way the vertices run (counter-clockwise).
                const Vec3 d = sub(l->vertices[t], Vec3{5.0, -2.0, 1.0});
                const Vec3& tan = l->smooth_tangents[t];
                EXPECT_NEAR(dot(tan, d) / r, 0.0, 1e-3);
                EXPECT_NEAR(tan[0] * d[1] - tan[1] * d[0], -r, 1e-3 * r);
            }
        }
        EXPECT_NEAR(loop.mean_smooth_curvature() * r, 1.0, 1e-3);
    }
}

TEST(SmoothGeometry, AHelixThroughTheBoxReadsNearItsCurvatureAndTorsion) {
    // Constant curvature and torsion; the smoothing window, about one radius of curvature,
    // reads both within a few percent (the three points of a helix are not on a circle).
    DisclinationLine helix;
    const int m = 400;
    const double r = 1.0, pitch = 4.0, c = pitch / (2 * std::numbers::pi);
    for (int t = 0; t < m; ++t) {
        const double a = 2 * std::numbers::pi * t / m;
        helix.vertices.push_back({r * std::cos(a), r * std::sin(a), pitch * t / m});
    }
    helix.is_loop = true;
    helix.winding = {0, 0, 1};
    helix.box = {0.0, 0.0, pitch};
    line_geometry(helix);
    for (int t = 0; t < m; ++t) {
        EXPECT_NEAR(helix.smooth_curvatures[t] / (r / (r * r + c * c)), 1.0, 0.05) << t;
        EXPECT_NEAR(helix.smooth_torsions[t] / (c / (r * r + c * c)), 1.0, 0.03) << t;
        EXPECT_NEAR(norm(helix.smooth_tangents[t]), 1.0, 1e-12);
    }
}

TEST(SmoothGeometry, StaircasesAndShortLinesAreStraight) {
    // The diagonal staircase of x and y edges: straight, whatever its steps.
    std::vector<DisclinationPoint> points;
    for (std::uint64_t i = 0; i < N; ++i) {
        points.push_back(edge(i, i, 2, 0));
        points.push_back(edge(i + 1, i, 2, 1));
    }
    const auto stair = build_lines(points, kGrid);
    ASSERT_EQ(stair.size(), 1u);
    for (std::size_t t = 0; t < stair[0].vertices.size(); ++t) {
        EXPECT_NEAR(stair[0].smooth_curvatures[t], 0.0, 1e-12);
        EXPECT_NEAR(stair[0].smooth_tangents[t][0], std::sqrt(0.5), 1e-12);
        EXPECT_NEAR(stair[0].smooth_tangents[t][1], std::sqrt(0.5), 1e-12);
    }
    // One and two vertices: nothing to smooth; a NaN vertex gives NaN, not a crash.
    const auto one = build_lines({edge(1, 1, 1, 2)}, kGrid);
    EXPECT_EQ(one[0].smooth_tangents, one[0].tangents);
    EXPECT_EQ(one[0].smooth_curvatures, (std::vector<double>{0.0}));
    const auto two = build_lines({edge(1, 1, 1, 2), edge(1, 1, 2, 2)}, kGrid);
    EXPECT_EQ(two[0].smooth_tangents, (std::vector<Vec3>{{0, 0, 1}, {0, 0, 1}}));
    DisclinationLine bad;
    bad.vertices = {{0, 0, 0}, {std::nan(""), 0, 0}, {2, 0, 0}};
    line_geometry(bad);
    EXPECT_TRUE(std::isnan(bad.smooth_curvatures[1]));
}

// Directors at the four corners of a loop right-handed about z, turned by `turn` times the
// loop's angle within the plane of p and q.
std::vector<Vec3> loop_directors(double turn, const Vec3& p, const Vec3& q) {
    std::vector<Vec3> out;
    for (int k = 0; k < 4; ++k) {
        const double a = turn * (std::numbers::pi / 4 + k * std::numbers::pi / 2);
        out.push_back(add(scaled(p, std::cos(a)), scaled(q, std::sin(a))));
    }
    return out;
}

TEST(LoopRotation, WedgesOfBothSignsAndTwistsWhateverTheDirectorsSigns) {
    const Vec3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
    struct Case {
        double turn;
        Vec3 p, q, omega;
    };
    // +1/2 wedge: the director turns with the loop, about +z; -1/2: against it; a twist in
    // the yz plane turns about +x.
    for (const Case& c : {Case{0.5, x, y, z}, Case{-0.5, x, y, scaled(z, -1.0)}, Case{0.5, y, z, x},
                          Case{-0.5, y, z, scaled(x, -1.0)}}) {
        std::vector<Vec3> d = loop_directors(c.turn, c.p, c.q);
        for (int flips = 0; flips < 16; ++flips) {
            std::vector<Vec3> flipped = d;
            for (int k = 0; k < 4; ++k) {
                if (flips & (1 << k)) flipped[k] = scaled(flipped[k], -1.0);
            }
            const Vec3 omega = loop_rotation(flipped.data(), 4);
            for (int a = 0; a < 3; ++a) EXPECT_NEAR(omega[a], c.omega[a], 1e-12) << c.turn << " " << flips;
        }
    }
    const Vec3 same[4] = {x, x, x, x};
    EXPECT_EQ(loop_rotation(same, 4), (Vec3{0, 0, 0}));
    EXPECT_EQ(profile_of(0.1), LineProfile::wedge_plus);
    EXPECT_EQ(profile_of(3.0), LineProfile::wedge_minus);
    EXPECT_EQ(profile_of(1.2), LineProfile::twist);
    EXPECT_EQ(profile_of(std::nan("")), LineProfile::unknown);
}

TEST(LoopRotation, ALineCarriesItsPointsRotationsTheWayItRuns) {
    // Every point's rotation along +its axis: the line runs against the axis through half of
    // the square's edges, and there its rotation is reversed, so that along the whole line it
    // points the way the line runs.
    auto points = square(1, 1, 4);
    for (auto& p : points) p.rotation[p.axis] = 1.0;
    const auto lines = build_lines(points, kGrid);
    ASSERT_EQ(lines.size(), 1u);
    const auto& l = lines[0];
    const std::size_t m = l.vertices.size();
    ASSERT_EQ(l.rotations.size(), m);
    for (std::size_t t = 0; t < m; ++t) {
        const Vec3 run = sub(l.vertices[(t + 1) % m], l.vertices[(t + m - 1) % m]);
        EXPECT_GT(dot(l.rotations[t], run), 0.0) << t;
        EXPECT_NEAR(norm(l.rotations[t]), 1.0, 1e-12);
        EXPECT_LT(l.profile_angles[t], std::numbers::pi / 4) << t;
    }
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
        EXPECT_EQ(l.winding, (std::array<std::int64_t, 3>{0, 0, 1}));
        ASSERT_EQ(l.vertices.size(), nz);
        for (const auto& v : l.vertices) {
            EXPECT_EQ(v[0], l.vertices[0][0]);
            EXPECT_EQ(v[1], l.vertices[0][1]);
        }
        EXPECT_EQ(l.length(), static_cast<double>(nz));
        EXPECT_EQ(l.mean_curvature(), 0.0);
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

TEST(DetectLines, OnAnyFieldEveryVertexHasAnEvenNumberOfPiercedEdgesAndLinesClose) {
    // A random field is as far from smooth as fields get; the loops round the edges of a
    // vertex still pair up, so every line is closed and holds every edge once.
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        const auto q = QField3D::random_perturbation(6, 5, 7, 1.0, 0.5, seed);
        const auto points = detect_disclination_points(q);
        ASSERT_FALSE(points.empty());
        std::vector<int> ends(q.len(), 0);
        for (const auto& p : points) {
            ++ends[p.a];
            ++ends[p.b];
        }
        for (int e : ends) EXPECT_EQ(e % 2, 0);
        std::size_t vertices = 0;
        for (const auto& l : detect_disclination_lines(q)) {
            EXPECT_TRUE(l.is_loop);
            vertices += l.vertices.size();
        }
        EXPECT_EQ(vertices, points.size());
    }
}

TEST(DetectLines, SlabsWithTheirNeighbourPlanesGiveTheWholeFieldsPoints) {
    // Planes x0 .. x0 + n - 1 of the field with one more plane each side (periodically), as
    // a distributed run holds them: their points, joined in slab order, are the whole field's.
    const std::uint64_t nx = 7, ny = 5, nz = 6;
    const auto q = QField3D::random_perturbation(nx, ny, nz, 1.0, 0.5, 4);
    const auto whole = detect_disclination_points(q);
    ASSERT_FALSE(whole.empty());
    const std::size_t plane = ny * nz * QField3D::kComponents;
    for (const std::vector<std::uint64_t>& split :
         {std::vector<std::uint64_t>{7}, {4, 3}, {3, 2, 2}, {1, 1, 1, 1, 1, 1, 1}}) {
        std::vector<DisclinationPoint> joined;
        std::uint64_t x0 = 0;
        for (std::uint64_t n : split) {
            std::vector<double> values;
            for (std::uint64_t i = 0; i < n + 2; ++i) {
                const auto from = q.values.begin() + static_cast<std::ptrdiff_t>(plane * ((x0 + nx + i - 1) % nx));
                values.insert(values.end(), from, from + static_cast<std::ptrdiff_t>(plane));
            }
            const auto slab = QField3D::from_values(n + 2, ny, nz, 1.0, std::move(values));
            const auto mine = detect_disclination_points_in_slab(slab, x0, nx);
            joined.insert(joined.end(), mine.begin(), mine.end());
            x0 += n;
        }
        ASSERT_EQ(joined.size(), whole.size()) << split.size() << " slabs";
        for (std::size_t k = 0; k < whole.size(); ++k) {
            EXPECT_EQ(joined[k].a, whole[k].a);
            EXPECT_EQ(joined[k].b, whole[k].b);
            EXPECT_EQ(joined[k].axis, whole[k].axis);
            EXPECT_EQ(joined[k].position, whole[k].position);
        }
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
