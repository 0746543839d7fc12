// Plane curves against closed forms: the circle and nephroid cases of the epitrochoid, the
// periodic spline through a square, and the shared operations.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/format.hpp"
#include "mesher/epitrochoid.hpp"
#include "mesher/plane_curve.hpp"
#include "mesher/spline.hpp"

namespace kestrane {
namespace {

// Plane curves made three ways (epitrochoid, periodic spline through points, sampled callable) are
// checked against closed-form positions, speeds, curvature radii, normals, feature lists and exact
// error messages. Each factory returns a Result that curve_or_fail unwraps. The curve's virtual
// queries are then probed at chosen parameters. The validation tables give arguments that break
// more than one rule, so the message they expect shows which check runs first.
constexpr double pi = std::numbers::pi;

// The factory's own error text goes into the failure message before value() is called, so a failed
// construction shows why.
PlaneCurve curve_or_fail(Result<PlaneCurve, std::string> made) {
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error());
    return made.value();
}

// With q = 1 the cusp count 2(q - 1) is zero, so there are no features and cusp_count is empty
// rather than zero. A speed equal to the radius of 1.5 fits a circle run once over a period of 2
// pi.
TEST(ConfinedCurve, EpitrochoidWithoutCuspsIsACircle) {
    const PlaneCurve c = curve_or_fail(make_epitrochoid(1.0, 0.5, 2.0));
    EXPECT_TRUE(c.curve->features().empty());
    EXPECT_FALSE(c.curve->cusp_count().has_value());
    EXPECT_DOUBLE_EQ(c.curve->period(), 2.0 * pi);
    for (double u : {0.0, 0.3, 1.7, 4.0, 6.1}) {
        const Vec2 p = c.curve->point(u);
        EXPECT_NEAR(norm(p), 1.5, 1e-14);
        EXPECT_NEAR(c.curve->curvature_radius(u), 1.5, 1e-12);
        EXPECT_NEAR(c.curve->speed(u), 1.5, 1e-14);
        // Inward is towards the centre.
        const Vec2 n = c.curve->inward_normal(u);
        EXPECT_NEAR(n.x, -p.x / 1.5, 1e-13);
        EXPECT_NEAR(n.y, -p.y / 1.5, 1e-13);
    }
}

// With q = 2 there are 2(2 - 1) = 2 cusps, and they sit at the features pi/2 and 3 pi/2.
TEST(ConfinedCurve, NephroidFeaturesAndCusps) {
    const PlaneCurve c = curve_or_fail(make_epitrochoid(2.0, 1.0, 1.0));
    const std::vector<double> f = c.curve->features();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_DOUBLE_EQ(f[0], pi / 2);
    EXPECT_DOUBLE_EQ(f[1], 3 * pi / 2);
    EXPECT_EQ(c.curve->cusp_count(), std::optional<std::size_t>(2));
    // A true cusp: the speed vanishes there, yet the tangent stays a unit vector.
    EXPECT_NEAR(c.curve->speed(pi / 2), 0.0, 1e-15);
    EXPECT_NEAR(norm(c.curve->tangent(pi / 2)), 1.0, 1e-12);
    // The nephroid x = a(3 cos u + cos 3u), a = 1/4: the cusp sits at (0, a (3 - 1)) = (0, 0.5).
    const Vec2 cusp = c.curve->point(pi / 2);
    EXPECT_NEAR(cusp.x, 0.0, 1e-15);
    EXPECT_NEAR(cusp.y, 0.5, 1e-15);
    // Its widest points lie at u = 0 and pi, a (3 + 1) = 1 from the centre.
    EXPECT_NEAR(c.curve->point(0.0).x, 1.0, 1e-15);
    // Radius of curvature of a nephroid at u = 0: 3/4 of the distance to the cusp circle... by
    // the analytic derivatives: |r'|^3 / |r' x r''| with r' = (0, 6a), r'' = (-12a, 0).
    EXPECT_NEAR(c.curve->curvature_radius(0.0), 6.0 * 0.25 * 6.0 * 0.25 / (12.0 * 0.25), 1e-14);

    // q = 1.5 gives 2(1.5 - 1) = 1 cusp, so there is a single feature at pi.
    EXPECT_EQ(make_epitrochoid(1.5, 1.0, 1.0).value().curve->features(), std::vector<double>{pi});
}

// Some rows break later rules as well, such as (1.25, 0.0, -1.0). Because the half-integer message
// still wins, the order is fixed: q's range, q's half-integer step, then d, then r. NaN and
// infinite q fail the first check.
TEST(ConfinedCurve, EpitrochoidValidationOrder) {
    const std::string half = "q must be a half-integer, so that 2(q - 1) is the cusp count";
    const struct {
        double q, d, r;
        std::string message;
    } cases[] = {
        {0.5, 0.5, 1.0, "q must be at least 1"},  // before the half-integer test
        {NAN, 0.5, 1.0, "q must be at least 1"},
        {INFINITY, 0.5, 1.0, "q must be at least 1"},
        {1.25, 0.5, 1.0, half},
        {1.25, 0.0, -1.0, half},
        {2.0, 0.0, 1.0, "d must lie in (0, 1]"},
        {2.0, 1.5, -1.0, "d must lie in (0, 1]"},
        {2.0, NAN, 1.0, "d must lie in (0, 1]"},
        {2.0, 1.0, 0.0, "r must be positive"},
        {2.0, 1.0, NAN, "r must be positive"},
    };
    for (const auto& c : cases) {
        const auto made = make_epitrochoid(c.q, c.d, c.r);
        ASSERT_FALSE(made.ok()) << c.q << " " << c.d << " " << c.r;
        EXPECT_EQ(made.error(), c.message);
    }
    // The half-integer test has a tolerance, so a value 1e-10 off 2 is still accepted.
    EXPECT_TRUE(make_epitrochoid(2.0 + 1e-10, 1.0, 1.0).ok());
}

// format_plain writes the shortest digits that round-trip, with no exponent even at 1e21 or 1e-7,
// and it keeps the sign of -0.
TEST(ConfinedCurve, LabelsUseTheShortestPlainForm) {
    EXPECT_EQ(curve_repr(make_epitrochoid(2.0, 0.9, 98.0).value()), "PlaneCurve.epitrochoid(q=2, d=0.9, r=98)");
    EXPECT_EQ(format_plain(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(format_plain(1e-7), "0.0000001");
    EXPECT_EQ(format_plain(-2.5), "-2.5");
    EXPECT_EQ(format_plain(1e21), "1000000000000000000000");
    EXPECT_EQ(format_plain(123.0), "123");
    EXPECT_EQ(format_plain(-0.0), "-0");
}

// The corners are flat x, y pairs. Both windings start at (0, 0) and visit the same corners in
// opposite orders.
std::vector<double> unit_square(bool counter_clockwise) {
    if (counter_clockwise) return {0, 0, 1, 0, 1, 1, 0, 1};
    return {0, 0, 0, 1, 1, 1, 1, 0};
}

// The parameter advances one per sample, so four samples give period 4 and u = 2 lands on the
// third corner, (1, 1). Parameters outside [0, 4) wrap in both directions.
TEST(ConfinedCurve, SplineThroughTheUnitSquare) {
    const PlaneCurve c = curve_or_fail(make_from_points(unit_square(true), 4, 2, std::nullopt));
    EXPECT_EQ(curve_repr(c), "PlaneCurve.from_points(n=4, features=0)");
    EXPECT_DOUBLE_EQ(c.curve->period(), 4.0);
    EXPECT_EQ(c.curve->point(2.0), (Vec2{1.0, 1.0}));
    EXPECT_EQ(c.curve->point(6.0), c.curve->point(2.0));
    EXPECT_EQ(c.curve->point(-2.0), c.curve->point(2.0));
    // For a pattern y = (a, a, -a, -a) round the loop, M[i-1] + 4 M[i] + M[i+1] = 4 M[i], so
    // y = (0, 0, 1, 1) has right-hand sides (6, 6, -6, -6) and M = (1.5, 1.5, -1.5, -1.5).
    // Midway between samples 0 and 1: y = ((1/8 - 1/2) / 6) (M0 + M1) = -3/16, x = 1/2.
    const Vec2 mid = c.curve->point(0.5);
    EXPECT_NEAR(mid.x, 0.5, 1e-15);
    EXPECT_NEAR(mid.y, -0.1875, 1e-15);
    // This is the same cyclic solve, called directly on the y coordinates, to confirm the
    // hand-worked M.
    const std::vector<double> m = periodic_second_derivatives({0, 0, 1, 1});
    const double expected[] = {1.5, 1.5, -1.5, -1.5};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(m[i], expected[i], 1e-15);
    // The wall bulges outwards, so the inward normal there points up.
    const Vec2 n = c.curve->inward_normal(0.5);
    EXPECT_NEAR(n.x, 0.0, 1e-15);
    EXPECT_NEAR(n.y, 1.0, 1e-15);
}

// For evenly spaced periodic samples the spline's second derivatives satisfy the cyclic
// tridiagonal system M[i-1] + 4 M[i] + M[i+1] = 6 (y[i-1] - 2 y[i] + y[i+1]). Every row is checked
// with wrapped neighbours.
TEST(ConfinedCurve, SplineSolveMatchesTheCyclicSystem) {
    const std::vector<double> y = {0.3, -1.2, 4.0, 2.5, 0.0, 7.1, -3.3};
    const std::vector<double> m = periodic_second_derivatives(y);
    const std::size_t n = y.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double lhs = m[(i + n - 1) % n] + 4.0 * m[i] + m[(i + 1) % n];
        const double rhs = 6.0 * (y[(i + n - 1) % n] - 2.0 * y[i] + y[(i + 1) % n]);
        EXPECT_NEAR(lhs, rhs, 1e-12);
    }
    // Three samples, the smallest cyclic system.
    const std::vector<double> m3 = periodic_second_derivatives({1.0, 2.0, 4.0});
    // Row 0 of three samples has neighbours m3[2] and m3[1], and its right side is 6 (4 - 2 * 1 +
    // 2) = 24.
    EXPECT_NEAR(m3[2] + 4 * m3[0] + m3[1], 6.0 * (4.0 - 2.0 + 2.0), 1e-13);
}

// The inward normal must follow the winding. At the quarter points between corners it must point
// towards the square's centre for both orientations.
TEST(ConfinedCurve, InwardNormalEitherWinding) {
    for (bool ccw : {true, false}) {
        const PlaneCurve c = curve_or_fail(make_from_points(unit_square(ccw), 4, 2, std::nullopt));
        for (double u = 0.25; u < 4.0; u += 0.5) {
            const Vec2 p = c.curve->point(u);
            const Vec2 n = c.curve->inward_normal(u);
            // Towards the square's centre.
            EXPECT_GT(dot(n, Vec2{0.5, 0.5} - p), 0.0) << ccw << " " << u;
        }
    }
}

// Points with a second dimension of 3 are turned down. Features must lie in the half-open range
// [0, n), so 4 itself and NaN are rejected. Accepted features come back sorted ascending.
TEST(ConfinedCurve, FromPointsValidation) {
    const auto square = unit_square(true);
    EXPECT_EQ(make_from_points({0, 0, 0, 1, 1, 1}, 2, 3, std::nullopt).error(), "points must have shape (n, 2)");
    EXPECT_EQ(make_from_points(square, 4, 2, std::vector<double>{1.0, 4.0}).error(),
              "feature 4 is outside the parameter range [0, 4)");
    EXPECT_EQ(make_from_points(square, 4, 2, std::vector<double>{-0.5}).error(),
              "feature -0.5 is outside the parameter range [0, 4)");
    EXPECT_EQ(make_from_points(square, 4, 2, std::vector<double>{NAN}).error(),
              "feature NaN is outside the parameter range [0, 4)");
    const PlaneCurve with = curve_or_fail(make_from_points(square, 4, 2, std::vector<double>{3.0, -0.0, 1.5}));
    EXPECT_EQ(with.curve->features(), (std::vector<double>{-0.0, 1.5, 3.0}));
    EXPECT_EQ(with.label, "from_points(n=4, features=3)");

    // Too few points, collinear points and a NaN coordinate all lead to the one message about
    // enclosed area.
    const std::string few =
        "a wall needs at least three points enclosing a non-zero area; check for a repeated first point "
        "or a self-intersection";
    EXPECT_EQ(make_from_points({0, 0, 1, 1}, 2, 2, std::nullopt).error(), few);
    EXPECT_EQ(make_from_points({0, 0, 1, 1, 2, 2}, 3, 2, std::nullopt).error(), few);  // no area
    EXPECT_EQ(make_from_points({0, 0, 1, NAN, 0, 1}, 3, 2, std::nullopt).error(), few);
    // A repeated first point is not looked for.
    EXPECT_TRUE(make_from_points({0, 0, 1, 0, 1, 1, 0, 1, 0, 0}, 5, 2, std::nullopt).ok());
}

// Features given in the callable's own parameter become sample-index units. With 64 samples over 2
// pi, pi maps to 32, -pi/2 wraps to 3 pi/2 and maps to 48, and the infinite feature is dropped.
// The period becomes the sample count, while the label keeps the original period in shortest form.
TEST(ConfinedCurve, CallablePiecesConvertFeatures) {
    EXPECT_EQ(check_callable_arguments(2, 1.0), std::optional<std::string>("samples must be at least 3"));
    EXPECT_EQ(check_callable_arguments(3, 0.0), std::optional<std::string>("period must be positive and finite"));
    EXPECT_EQ(check_callable_arguments(3, INFINITY), std::optional<std::string>("period must be positive and finite"));
    EXPECT_FALSE(check_callable_arguments(3, 1.0).has_value());
    const std::uint64_t samples = 64;
    std::vector<double> xs, ys;
    for (std::uint64_t i = 0; i < samples; ++i) {
        const double u = callable_parameter(i, samples, 2 * pi);
        xs.push_back(std::cos(u));
        ys.push_back(std::sin(u));
    }
    const PlaneCurve c = curve_or_fail(
        make_from_callable_samples(xs, ys, 2 * pi, std::vector<double>{pi, -pi / 2, INFINITY}));
    EXPECT_EQ(c.curve->features(), (std::vector<double>{32.0, 48.0}));
    EXPECT_DOUBLE_EQ(c.curve->period(), 64.0);
    EXPECT_EQ(c.label, "from_callable(samples=64, period=6.283185307179586)");
    EXPECT_EQ(callable_shape_message(0.5), "f(0.5) must return two floats (x, y)");
    EXPECT_EQ(callable_non_finite_message(0.0), "f(0) returned a non-finite point");
    // Three equal points enclose no area, so the sampled wall is turned down.
    EXPECT_EQ(make_from_callable_samples({1, 1, 1}, {0, 0, 0}, 1.0, std::nullopt).error(),
              "the sampled wall encloses no area; check the parametrisation and the period");
}

// A chord of zero needs no offset. The circle, which has no features, also returns 0. Chords here
// are measured from the cusp at pi/2. Past the cap, the result is 0.45 of the feature spacing of
// pi.
TEST(ConfinedCurve, ChordParameterAndSampling) {
    const PlaneCurve c = curve_or_fail(make_epitrochoid(2.0, 0.9, 10.0));
    EXPECT_EQ(c.curve->parameter_for_chord(0.0), 0.0);
    EXPECT_EQ(make_epitrochoid(1.0, 0.9, 10.0).value().curve->parameter_for_chord(1.0), 0.0);
    const double g = c.curve->parameter_for_chord(0.5);
    const double u0 = pi / 2;
    EXPECT_NEAR(distance(c.curve->point(u0 + g), c.curve->point(u0)), 0.5, 1e-12);
    // A chord longer than the one at 0.45 of the feature spacing returns that offset.
    EXPECT_DOUBLE_EQ(c.curve->parameter_for_chord(1e6), 0.45 * pi);

    // sample(n) gives n points at equal parameter steps of period / n, starting at u = 0, and each
    // one matches point exactly.
    const std::vector<Vec2> s = c.curve->sample(4);
    ASSERT_EQ(s.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s[i], c.curve->point(i * (2 * pi) / 4));
}

}  // namespace
}  // namespace kestrane
