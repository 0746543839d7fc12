// The mesher's stages from outside: the adjacency-walk cavity search against the full scan,
// the accelerated inside and size queries against their plain definitions, the wall
// sampling rules and the argument checks.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/rng.hpp"
#include "mesher/boundary_sampling.hpp"
#include "mesher/coverage_map.hpp"
#include "mesher/delaunay.hpp"
#include "mesher/mesher.hpp"
#include "mesher/outline.hpp"
#include "mesher/plane_curve.hpp"
#include "mesher/size_field.hpp"

namespace kestrane {
namespace {

constexpr double pi = std::numbers::pi;

std::shared_ptr<const Curve> nephroid(double d = 0.85, double r = 60.0) {
    return make_epitrochoid(2.0, d, r).value().curve;
}

// The wall samples of a nephroid at h_bulk 1, h_min 0.1, the default grade and fraction.
std::vector<Vec2> wall_samples() {
    const std::shared_ptr<const Curve> c = nephroid(0.9, 20.0);
    InterruptPoll poll;
    const std::vector<double> params = sample_wall(*c, {1.0, 0.1, 1.3, 0.25, 0.0}, poll);
    std::vector<Vec2> b;
    for (double u : params) b.push_back(c->point(u));
    return b;
}

TEST(ConfinedMesh, WalkFindsTheSameCavitiesAsTheScan) {
    InterruptPoll poll;
    MesherOptions o;
    o.h_bulk = 2.0;
    o.h_min = 0.5;
    const MeshPoints placed = place_mesh_points(*nephroid(), o, poll);
    ASSERT_GT(placed.points.size(), 2000u);
    // The mesher's own points, and the same points jittered off their lattice-like layers.
    std::vector<Vec2> jittered = placed.points;
    ChaCha12 rng(7);
    for (Vec2& p : jittered) p = p + Vec2{0.3 * (rng.next_f64() - 0.5), 0.3 * (rng.next_f64() - 0.5)};
    for (const std::vector<Vec2>* points : {&placed.points, static_cast<const std::vector<Vec2>*>(&jittered)}) {
        const std::vector<Triangle> walk = bowyer_watson(*points, CavitySearch::Walk, poll);
        const std::vector<Triangle> scan = bowyer_watson(*points, CavitySearch::Scan, poll);
        ASSERT_EQ(walk.size(), scan.size());
        for (std::size_t k = 0; k < walk.size(); ++k) ASSERT_EQ(walk[k], scan[k]) << "triangle " << k;
    }
    // Cocircular points: a square lattice.
    std::vector<Vec2> lattice;
    for (int i = 0; i < 40; ++i) {
        for (int j = 0; j < 40; ++j) lattice.push_back({double(i), double(j)});
    }
    EXPECT_EQ(bowyer_watson(lattice, CavitySearch::Walk, poll), bowyer_watson(lattice, CavitySearch::Scan, poll));
}

TEST(ConfinedMesh, FewPointsGiveNoTriangles) {
    InterruptPoll poll;
    EXPECT_TRUE(bowyer_watson({{0, 0}, {1, 0}}, CavitySearch::Walk, poll).empty());
    const std::vector<Triangle> one = bowyer_watson({{0, 0}, {1, 0}, {0, 1}}, CavitySearch::Walk, poll);
    const Outline square({{-1, -1}, {2, -1}, {2, 2}, {-1, 2}});
    const std::vector<Triangle> inside = triangulate_inside({{0, 0}, {1, 0}, {0, 1}}, square, CavitySearch::Walk, poll);
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_EQ(inside[0], (Triangle{0, 1, 2}));  // already counter-clockwise
    const std::vector<Triangle> turned = triangulate_inside({{0, 0}, {0, 1}, {1, 0}}, square, CavitySearch::Walk, poll);
    EXPECT_EQ(turned[0], (Triangle{0, 2, 1}));
    EXPECT_GT(one.size(), 1u);  // the super-triangle's corners are still in the raw list
}

TEST(ConfinedMesh, InsideTestMatchesTheFullScan) {
    // A wall with a cusp, sharp corners, a straight run and many samples.
    const std::shared_ptr<const Curve> c = nephroid(1.0, 10.0);
    std::vector<Vec2> polygon = c->sample(997);
    polygon.push_back({-4.0, 0.0});
    polygon.push_back({-4.0, -0.5});
    Outline outline(polygon);
    outline.classify_cells(0.3);
    ChaCha12 rng(3);
    int inside = 0;
    for (int k = 0; k < 200000; ++k) {
        const Vec2 p{-12 + 24 * rng.next_f64(), -12 + 24 * rng.next_f64()};
        const bool a = outline.contains(p);
        ASSERT_EQ(a, outline.contains_by_full_scan(p)) << p.x << " " << p.y;
        inside += a;
    }
    EXPECT_GT(inside, 10000);
    // On the polygon's own vertices and edges the two agree as well.
    for (std::size_t k = 0; k < polygon.size(); ++k) {
        const Vec2 mid = 0.5 * (polygon[k] + polygon[(k + 1) % polygon.size()]);
        EXPECT_EQ(outline.contains(polygon[k]), outline.contains_by_full_scan(polygon[k]));
        EXPECT_EQ(outline.contains(mid), outline.contains_by_full_scan(mid));
    }
    EXPECT_FALSE(Outline({}).contains({0, 0}));
}

TEST(ConfinedMesh, PrunedSizeFieldMatchesTheWindow) {
    const std::vector<Vec2> b = wall_samples();
    for (double grade : {1.3, 1.05, 2.0}) {
        const SizeField size(b, 1.0, 0.1, grade);
        ChaCha12 rng(5);
        for (int k = 0; k < 50000; ++k) {
            const Vec2 p{-22 + 44 * rng.next_f64(), -22 + 44 * rng.next_f64()};
            ASSERT_EQ(size(p), size.by_full_window(p)) << grade << " " << p.x << " " << p.y;
        }
        // Near the wall the size follows the sample spacing; it grows with the distance from
        // the wall (about 9.5 at the centre) at slope grade - 1, up to h_bulk.
        EXPECT_LT(size(b[0]), 1.0);
        EXPECT_EQ(size({0.0, 0.0}), grade - 1.0 > 0.1 ? 1.0 : size.by_full_window({0.0, 0.0}));
        if (grade == 1.05) {
            EXPECT_NEAR(size({0.0, 0.0}), 0.05 * 9.5 + 0.05, 0.1);
        }
    }
}

TEST(ConfinedMesh, CoveredSquaresOnlyHoldCrowdedPoints) {
    const std::vector<Vec2> b = wall_samples();
    const SizeField size(b, 1.0, 0.1, 1.3);
    CoverageMap coverage(size, 1.0, 1.0, {-22, -22}, {22, 22});
    ChaCha12 rng(11);
    std::vector<Vec2> points = b;
    for (const Vec2& p : b) coverage.add(p);
    for (int k = 0; k < 3000; ++k) {
        const Vec2 p{-20 + 40 * rng.next_f64(), -20 + 40 * rng.next_f64()};
        points.push_back(p);
        coverage.add(p);
    }
    int covered = 0;
    for (int k = 0; k < 100000; ++k) {
        const Vec2 q{-22 + 44 * rng.next_f64(), -22 + 44 * rng.next_f64()};
        if (!coverage.covered(q)) continue;
        ++covered;
        const double radius = 0.85 * size(q);
        bool crowded = false;
        for (const Vec2& p : points) crowded = crowded || distance(p, q) < radius;
        ASSERT_TRUE(crowded) << q.x << " " << q.y;
    }
    EXPECT_GT(covered, 30000);
}

TEST(ConfinedMesh, SquaresMarkedOutsideOnlyHoldOutsidePoints) {
    const std::vector<Vec2> b = wall_samples();
    const SizeField size(b, 1.0, 0.1, 1.3);
    Outline outline(b);
    outline.classify_cells(1.0);
    CoverageMap coverage(size, 1.0, 1.0, {-22, -22}, {22, 22});
    coverage.mark_outside(outline);
    ChaCha12 rng(13);
    int covered = 0;
    for (int k = 0; k < 200000; ++k) {
        const Vec2 q{-22 + 44 * rng.next_f64(), -22 + 44 * rng.next_f64()};
        if (!coverage.covered(q)) continue;
        ++covered;
        ASSERT_FALSE(outline.contains_by_full_scan(q)) << q.x << " " << q.y;
    }
    // Cells the wall passes through and the margin beyond the wall's own box stay unmarked.
    EXPECT_GT(covered, 8000);
    // Points on square and cell boundaries, where a quotient can round either way.
    for (double x = -22.0; x <= 22.0; x += 1.0 / 6.0) {
        for (double y = -22.0; y <= 22.0; y += 1.0) {
            for (const Vec2 q : {Vec2{x, y}, Vec2{y, x}, Vec2{std::nextafter(x, 0.0), y}}) {
                if (coverage.covered(q)) {
                    ASSERT_FALSE(outline.contains_by_full_scan(q)) << q.x << " " << q.y;
                }
            }
        }
    }
}

TEST(ConfinedMesh, BatchScreeningTurnsDownOnlyWhatTheFullTestWould) {
    const std::vector<Vec2> b = wall_samples();
    const SizeField size(b, 1.0, 0.1, 1.3);
    Outline outline(b);
    outline.classify_cells(1.0);
    CoverageMap coverage(size, 1.0, 1.0, {-22, -22}, {22, 22});
    coverage.mark_outside(outline);
    std::vector<Vec2> points = b;
    for (const Vec2& p : b) coverage.add(p);
    ChaCha12 rng(17);
    for (int k = 0; k < 1500; ++k) {
        const Vec2 p{-20 + 40 * rng.next_f64(), -20 + 40 * rng.next_f64()};
        points.push_back(p);
        coverage.add(p);
    }
    const auto turned_down = [&](Vec2 q) {
        if (!outline.contains_by_full_scan(q)) return true;
        const double radius = 0.85 * size(q);
        for (const Vec2& p : points) {
            if (distance(p, q) < radius) return true;
        }
        return false;
    };
    // Off the map on every side, and NaN, as well as on it; then points on the squares' edges
    // (a sixth of a cell) and one step inside them, where the screen's rounding can differ
    // from covered()'s.
    std::vector<double> xs, ys;
    for (int k = 0; k < 5000; ++k) {
        xs.push_back(-30 + 60 * rng.next_f64());
        ys.push_back(-30 + 60 * rng.next_f64());
    }
    xs.push_back(std::nan(""));
    ys.push_back(0.0);
    ys.push_back(std::nan(""));
    xs.push_back(0.0);
    const std::size_t random = xs.size();
    for (double x = -21.0; x <= 21.0; x += 7.0 / 6.0) {
        for (double y = -21.0; y <= 21.0; y += 1.0 / 6.0) {
            for (const Vec2 q : {Vec2{x, y}, Vec2{std::nextafter(x, 0.0), std::nextafter(y, 0.0)}}) {
                xs.push_back(q.x);
                ys.push_back(q.y);
            }
        }
    }
    std::vector<std::uint8_t> screened(xs.size());
    coverage.screen(xs.data(), ys.data(), xs.size(), screened.data());
    int count = 0;
    for (std::size_t k = 0; k < xs.size(); ++k) {
        // Away from the edges, the screen is covered() itself.
        if (k < random) {
            ASSERT_EQ(screened[k] != 0, coverage.covered({xs[k], ys[k]})) << xs[k] << " " << ys[k];
        }
        if (screened[k]) {
            ASSERT_TRUE(turned_down({xs[k], ys[k]})) << xs[k] << " " << ys[k];
        }
        count += screened[k];
    }
    EXPECT_GT(count, 1000);
}

TEST(ConfinedMesh, ChordStepHitsItsTarget) {
    const std::shared_ptr<const Curve> c = nephroid();
    for (double u : {0.0, 1.0, pi / 2, 2.5}) {
        for (double s : {0.05, 0.5, 3.0}) {
            const double delta = chord_step(*c, u, s, 2 * pi / 16);
            EXPECT_NEAR(distance(c->point(u + delta), c->point(u)), s, 1e-9 * s) << u << " " << s;
        }
    }
    // A chord longer than the cap allows stops at the cap.
    EXPECT_EQ(chord_step(*c, 0.0, 1e6, 0.1), 0.1);
}

TEST(ConfinedMesh, WallSamplingRules) {
    InterruptPoll poll;
    const std::shared_ptr<const Curve> neph = nephroid(0.9, 10.0);
    const std::shared_ptr<const Curve> circle = make_epitrochoid(1.0, 0.9, 10.0).value().curve;
    const SamplingOptions general{1.0, 0.2, 1.3, 0.25, 0.0};
    const SamplingOptions sharp{1.0, 0.2, 1.3, 0.25, 0.3};
    // The general rule starts at r(0); the sharp rule at the first cusp.
    EXPECT_EQ(sample_wall(*neph, general, poll)[0], 0.0);
    EXPECT_FALSE(uses_sharp_cusp_rule(*neph, 0.0));
    ASSERT_TRUE(uses_sharp_cusp_rule(*neph, 0.3));
    const std::vector<double> cusp = sample_wall(*neph, sharp, poll);
    EXPECT_EQ(cusp[0], pi / 2);
    // The two edges at the cusp have the chosen length.
    const double g = neph->parameter_for_chord(0.3);
    EXPECT_EQ(cusp[1], pi / 2 + g);
    EXPECT_NEAR(distance(neph->point(cusp[1]), neph->point(cusp[0])), 0.3, 1e-12);
    const std::size_t half = cusp.size() / 2;  // two features, symmetric offsets
    EXPECT_EQ(cusp[half], 3 * pi / 2);
    EXPECT_NEAR(distance(neph->point(cusp[half - 1]), neph->point(cusp[half])), 0.3, 1e-12);
    // A circle has no cusps: the general rule, whatever cusp_edge is.
    EXPECT_FALSE(uses_sharp_cusp_rule(*circle, 0.3));
    EXPECT_EQ(sample_wall(*circle, sharp, poll), sample_wall(*circle, general, poll));

    // No boundary arc longer than a quarter of the radius of curvature (circle radius 9.5).
    const std::vector<double> ring = sample_wall(*circle, general, poll);
    for (std::size_t k = 0; k < ring.size(); ++k) {
        const double arc = distance(circle->point(ring[k]), circle->point(ring[(k + 1) % ring.size()]));
        EXPECT_LE(arc, 0.25 * 9.5 * (1 + 1e-9));
    }
}

TEST(ConfinedMesh, OptionChecksInOrder) {
    auto check = [](MesherOptions o) { return check_mesher_options(o).value_or("ok"); };
    MesherOptions o;
    EXPECT_EQ(check(o), "ok");
    const struct {
        double h_bulk, h_min, grade, frac, cusp;
        std::string message;
    } cases[] = {
        {NAN, -1, 0, 0, -1, "h_bulk must be positive and finite"},
        {INFINITY, 1, 1.3, 0.25, 0, "h_bulk must be positive and finite"},
        {0.0, 1, 1.3, 0.25, 0, "h_bulk must be positive and finite"},
        {1.0, 0.0, 0, 0, -1, "h_min must be positive and finite"},
        {1.0, 2.5, 0, 0, -1, "h_min 2.5 exceeds h_bulk 1; the smallest element cannot be the largest"},
        {1.0, 1.0, 1.0, 0, -1, "grade must exceed 1: it is the geometric growth of element size per layer"},
        {1.0, 1.0, NAN, 0.25, 0, "grade must exceed 1: it is the geometric growth of element size per layer"},
        {1.0, 1.0, 1.3, 0.0, -1, "boundary_frac must lie in (0, 1]"},
        {1.0, 1.0, 1.3, 1.5, -1, "boundary_frac must lie in (0, 1]"},
        {1.0, 1.0, 1.3, 1.0, -1.0, "cusp_edge must be non-negative"},
        {1.0, 1.0, 1.3, 1.0, INFINITY, "cusp_edge must be non-negative"},
        {1.25, 1e-6, 1.3, 1.0, 0.0,
         "grading ratio h_bulk / h_min = 1.250e6 is past 1e6; raise h_min, or excise the feature with cusp_edge"},
        {1.0, 1.0, 1.3, 1.0, -0.0, "ok"},
        {1e6, 1.0, 1.3, 1.0, 0.0, "ok"},
    };
    for (const auto& c : cases) {
        MesherOptions x;
        x.h_bulk = c.h_bulk;
        x.h_min = c.h_min;
        x.grade = c.grade;
        x.boundary_frac = c.frac;
        x.cusp_edge = c.cusp;
        EXPECT_EQ(check(x), c.message) << c.h_bulk << " " << c.h_min;
    }
    MesherOptions past;
    past.h_bulk = std::nextafter(1e6, 2e6);
    past.h_min = 1.0;
    EXPECT_NE(check(past), "ok");
}

TEST(ConfinedMesh, BuildsTheComplexAndWallData) {
    InterruptPoll poll;
    MesherOptions o;
    o.h_bulk = 3.0;
    o.h_min = 0.8;
    const std::shared_ptr<const Curve> c = nephroid();
    const auto built = build_confined_mesh(c, o, poll);
    ASSERT_TRUE(built.ok());
    const ConfinedMesh& m = built.value();
    EXPECT_EQ(m.mesh.n_vertices(), m.quality.n_vertices);
    EXPECT_EQ(m.mesh.n_triangles(), m.quality.n_triangles);
    ASSERT_EQ(m.n_boundary(), m.quality.n_boundary);
    for (std::size_t k = 0; k < m.n_boundary(); ++k) {
        EXPECT_EQ(m.boundary_vertices[k], k);
        const Vec2 p = c->point(m.boundary_params[k]);
        EXPECT_EQ(m.mesh.vertices[k][0], p.x);
        EXPECT_EQ(m.mesh.vertices[k][1], p.y);
    }
    // A mesh of a simply connected region: Euler's formula V - E + F = 1.
    EXPECT_EQ(static_cast<long>(m.mesh.n_vertices()) - static_cast<long>(m.mesh.n_edges()) +
                  static_cast<long>(m.mesh.n_triangles()),
              1);
    // The same arguments give the same mesh, bit for bit; the walk and the scan agree too.
    const auto again = build_confined_mesh(c, o, poll, CavitySearch::Scan);
    EXPECT_EQ(again.value().mesh.vertices, m.mesh.vertices);
    EXPECT_EQ(again.value().mesh.triangles, m.mesh.triangles);
}

TEST(ConfinedMesh, AreaTooThinForTheSizeComesOutEmpty) {
    InterruptPoll poll;
    // A sliver whose doubled area passes the wall check but whose triangles are all
    // degenerate in double precision.
    const auto sliver = make_from_points({0, 0, 1, 0, 2, 1e-300}, 3, 2, std::nullopt);
    ASSERT_TRUE(sliver.ok());
    const auto built = build_confined_mesh(sliver.value().curve, MesherOptions{}, poll);
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error(), "the mesh came out empty; check that the curve encloses an area at this h_bulk");
}

}  // namespace
}  // namespace kestrane
