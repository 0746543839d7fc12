// Frame alignment, loop holonomy and its angle.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "core/error.hpp"
#include "geo/holonomy.hpp"

namespace kestrane {
namespace {

constexpr double pi = std::numbers::pi;
const Mat3 identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};

Mat3 rot_z(double t) {
    return {std::cos(t), -std::sin(t), 0, std::sin(t), std::cos(t), 0, 0, 0, 1};
}

// Rodrigues rotation by angle t about the unit axis (x, y, z).
Mat3 rot_axis(double x, double y, double z, double t) {
    const double c = std::cos(t), s = std::sin(t), v = 1 - c;
    return {c + x * x * v,     x * y * v - z * s, x * z * v + y * s,
            y * x * v + z * s, c + y * y * v,     y * z * v - x * s,
            z * x * v - y * s, z * y * v + x * s, c + z * z * v};
}

Frame with_column_signs(Frame f, double s0, double s1, double s2) {
    for (int r = 0; r < 3; ++r) {
        f[r * 3 + 0] *= s0;
        f[r * 3 + 1] *= s1;
        f[r * 3 + 2] *= s2;
    }
    return f;
}

void expect_near_matrix(const Mat3& got, const Mat3& want, double tol) {
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(got[k], want[k], tol) << "entry " << k;
}

TEST(AlignFrame, UndoesEveryProperSignPattern) {
    const Frame a = mat3_mul(rot_axis(0.6, 0.0, 0.8, 0.9), rot_z(0.3));
    const double patterns[4][3] = {{1, 1, 1}, {-1, -1, 1}, {-1, 1, -1}, {1, -1, -1}};
    for (const auto& s : patterns) {
        const Frame b = with_column_signs(a, s[0], s[1], s[2]);
        EXPECT_EQ(align_frame(a, b), a) << s[0] << " " << s[1] << " " << s[2];
    }
}

TEST(AlignFrame, TiesAndNaNKeepTheFrameAsItIs) {
    // A quarter turn about z scores 1 for (+,+,+) and for (-,-,+): the first one stays.
    const Frame quarter = rot_z(pi / 2);
    EXPECT_EQ(align_frame(identity, quarter), quarter);

    Frame nan_frame;
    nan_frame.fill(std::numeric_limits<double>::quiet_NaN());
    const Frame aligned = align_frame(identity, nan_frame);
    for (double v : aligned) EXPECT_TRUE(std::isnan(v));
}

TEST(LoopHolonomy, FewerThanTwoFramesIsAnInternalFailure) {
    const std::vector<Frame> one = {identity};
    for (std::size_t n : {0u, 1u}) {
        try {
            loop_holonomy(std::span<const Frame>(one.data(), n));
            ADD_FAILURE() << "no failure for " << n << " frames";
        } catch (const InternalFailure& e) {
            EXPECT_STREQ(e.what(), "loop_holonomy requires at least 2 frames");
        }
    }
}

TEST(LoopHolonomy, LoopWithoutNetTurnIsTheIdentity) {
    // Equal frames, and a turn there and back again in an arbitrary orientation.
    const Mat3 g = rot_axis(0.0, 0.6, 0.8, 1.1);
    std::vector<Frame> same(2, g);
    expect_near_matrix(loop_holonomy(same), identity, 1e-15);

    std::vector<Frame> back_and_forth;
    for (double t : {0.0, 0.2, 0.5, 0.2, -0.3}) back_and_forth.push_back(mat3_mul(g, rot_z(t)));
    const Mat3 h = loop_holonomy(back_and_forth);
    expect_near_matrix(h, identity, 1e-14);
    EXPECT_NEAR(holonomy_angle(h), 0.0, 1e-7);
}

TEST(LoopHolonomy, HeadlessAxisTurningByHalfATurnGivesAHalfTurn) {
    // Frames turning by pi/n per step about their common third axis close up only after the
    // sign flip of the first two axes: the holonomy is the half turn about that axis, whatever
    // the loop length and the orientation of the axis in space.
    for (int n : {3, 4, 7}) {
        for (const Mat3& g : {identity, rot_axis(0.48, 0.6, 0.64, 2.0)}) {
            std::vector<Frame> frames;
            for (int k = 0; k < n; ++k) frames.push_back(mat3_mul(g, rot_z(k * pi / n)));
            const Mat3 h = loop_holonomy(frames);
            expect_near_matrix(h, {-1, 0, 0, 0, -1, 0, 0, 0, 1}, 1e-13);
            EXPECT_NEAR(holonomy_angle(h), pi, 1e-6) << "n = " << n;
        }
    }
}

TEST(HolonomyAngle, ReadsTheRotationAngleAndClampsRounding) {
    const double tiny = 1e-15;
    struct Case {
        Mat3 h;
        double angle;
    };
    const Case cases[] = {
        {identity, 0.0},
        {rot_axis(0.0, 0.6, 0.8, 1.0), 1.0},
        {rot_axis(0.6, 0.0, 0.8, 2.5), 2.5},
        {{1 + tiny, 0, 0, 0, 1 + tiny, 0, 0, 0, 1 + tiny}, 0.0},  // trace above 3
        {{-1 - tiny, 0, 0, 0, -1 - tiny, 0, 0, 0, 1 - tiny}, pi}, // trace below -1
    };
    for (const Case& c : cases) EXPECT_NEAR(holonomy_angle(c.h), c.angle, 1e-12);

    Mat3 nan_h = identity;
    nan_h[4] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(holonomy_angle(nan_h)));
}

}  // namespace
}  // namespace kestrane
