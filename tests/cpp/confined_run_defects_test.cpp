/*
 * Checks how read_defects finds and merges defects, and the order in which check_run_settings
 * reports problems. Soup triangles each carry one winding, and read_defects must give it a sign
 * from the phase direction and the listing orientation. It must also place the defect at the
 * triangle's centroid, merge same-sign defects strictly closer than the distance, and skip a field
 * with NaN. check_run_settings reports only its earliest failing check, so each test spoils the
 * settings from the last check back to the first, and every new message comes from a check that
 * runs earlier.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "confined/confined_run.hpp"

namespace {

using kestrane::ConfinedQ;
using kestrane::TriangleMesh;

// Loose triangles (no shared vertices), each carrying doubled angles 0, 2pi/3, 4pi/3 at its
// corners in listing order: a +1/2 winding when listed counter-clockwise.
struct Soup {
    TriangleMesh mesh;
    ConfinedQ q;

    void add(std::array<double, 2> centre, bool counter_clockwise, bool reversed_phases) {
        const std::size_t base = mesh.vertices.size();
        // With s = -1 the two back corners are mirrored across y, so the same triangle is listed
        // clockwise.
        const double s = counter_clockwise ? 1.0 : -1.0;
        // The x offsets 0.3, -0.15 and -0.15 sum to zero and the y offsets cancel, so the centroid
        // is exactly the centre, as the position checks expect.
        mesh.vertices.push_back({centre[0] + 0.3, centre[1]});
        mesh.vertices.push_back({centre[0] - 0.15, centre[1] + s * 0.26});
        mesh.vertices.push_back({centre[0] - 0.15, centre[1] - s * 0.26});
        mesh.triangles.push_back({base, base + 1, base + 2});
        for (int k = 0; k < 3; ++k) {
            // Reversed phases take the doubled angle through 0, -2pi/3 and -4pi/3, turning the
            // winding backwards just as a clockwise listing does.
            const double phi = (reversed_phases ? -1.0 : 1.0) * 2.0 * std::numbers::pi * k / 3.0;
            q.qxx.push_back(std::cos(phi));
            q.qxy.push_back(std::sin(phi));
        }
    }
};

TEST(ConfinedRunDefects, WindingSignFollowsPhasesAndOrientation) {
    Soup soup;
    soup.add({0.0, 0.0}, true, false);
    soup.add({10.0, 0.0}, false, false);
    soup.add({20.0, 0.0}, true, true);
    soup.add({30.0, 0.0}, false, true);
    const auto r = kestrane::read_defects(soup.mesh, soup.q, 1.0);
    ASSERT_EQ(r.defects.size(), 4u);
    // Each flip negates the sign. Clockwise alone gives -1, reversed phases alone give -1, and
    // both together give +1.
    const std::int64_t want[] = {1, -1, -1, 1};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(r.defects[k].charge, want[k]);
        EXPECT_NEAR(r.defects[k].x, 10.0 * k, 1e-12);
        EXPECT_NEAR(r.defects[k].y, 0.0, 1e-12);
    }
    EXPECT_EQ(r.raw_charge_sum, 0);
    EXPECT_EQ(r.n_plus, 2u);
    EXPECT_EQ(r.n_minus, 2u);
}

TEST(ConfinedRunDefects, SameSignMergesStrictlyWithinTheDistance) {
    Soup soup;
    soup.add({0.0, 0.0}, true, false);
    soup.add({2.0, 0.0}, true, false);
    soup.add({1.0, 0.0}, true, true);  // opposite sign at the mean position: never joins
    // The two +1 triangles lie 2.0 apart. Just above that distance they merge at their mean x = 1,
    // and just below it they stay separate. In both cases raw_charge_sum is 1 (+1 +1 -1), counted
    // before merging.
    const auto merged = kestrane::read_defects(soup.mesh, soup.q, 2.0 + 1e-9);
    ASSERT_EQ(merged.defects.size(), 2u);
    EXPECT_EQ(merged.defects[0].charge, 1);
    EXPECT_NEAR(merged.defects[0].x, 1.0, 1e-12);
    EXPECT_EQ(merged.defects[1].charge, -1);
    EXPECT_EQ(merged.raw_charge_sum, 1);
    EXPECT_EQ(merged.n_plus, 1u);
    EXPECT_EQ(merged.n_minus, 1u);

    const auto apart = kestrane::read_defects(soup.mesh, soup.q, 2.0 - 1e-9);
    EXPECT_EQ(apart.defects.size(), 3u);
    EXPECT_EQ(apart.raw_charge_sum, 1);
}

TEST(ConfinedRunDefects, NanFieldGivesNoDetection) {
    Soup soup;
    soup.add({0.0, 0.0}, true, false);
    // A single NaN corner component is enough to drop the triangle's detection.
    soup.q.qxx[0] = std::nan("");
    EXPECT_TRUE(kestrane::read_defects(soup.mesh, soup.q, 1.0).defects.empty());
}

TEST(ConfinedRunSettings, ChecksInOrderWithEscapedWall) {
    kestrane::ConfinedRunSettings s;
    s.active_length = 10.0;
    s.coherence_length = 1.0;
    s.resolution = 8;
    EXPECT_FALSE(kestrane::check_run_settings(s).has_value());
    s.wall = "Free\tSlip\x01";
    // The reported value is lowercased, and its tab and control byte are escaped.
    EXPECT_EQ(*kestrane::check_run_settings(s), "wall must be \"noslip\" or \"freeslip\", got \"free\\tslip\\x01\"");
    s.picard = 0;
    EXPECT_EQ(*kestrane::check_run_settings(s), "picard must be at least 1");
    // An active_length of NaN fails the positivity check, and its message replaces the picard
    // message, so that check comes first.
    s.active_length = std::nan("");
    EXPECT_EQ(*kestrane::check_run_settings(s), "active_length must be positive");
}

// Past the six checks every number must be finite (tolerances and lengths not negative
// either), in argument order.
TEST(ConfinedRunSettings, NonFiniteValuesAreRefusedInArgumentOrder) {
    kestrane::ConfinedRunSettings s;
    s.active_length = 10.0;
    s.coherence_length = 1.0;
    s.resolution = 8;
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    s.stokes_tol = nan;
    EXPECT_EQ(*kestrane::check_run_settings(s), "stokes_tol must be finite and not negative");
    s.cg_tol = -1e-8;
    EXPECT_EQ(*kestrane::check_run_settings(s), "cg_tol must be finite and not negative");
    s.elastic_h = inf;
    EXPECT_EQ(*kestrane::check_run_settings(s), "elastic_h must be finite and not negative");
    s.wall_h = nan;
    EXPECT_EQ(*kestrane::check_run_settings(s), "wall_h must be finite and not negative");
    s.q_anchor = -inf;
    EXPECT_EQ(*kestrane::check_run_settings(s), "q_anchor must be finite");
    s.dt = 0.0;
    EXPECT_EQ(*kestrane::check_run_settings(s), "dt must be positive and finite");
}

}  // namespace
