// The dry run driver: snapshot cadence, statistics and step composition.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "core/field2d.hpp"
#include "core/params2d.hpp"
#include "grid2d/defect_scan.hpp"
#include "grid2d/dynamics.hpp"
#include "grid2d/run.hpp"

namespace kestrane {
namespace {

constexpr double pi = std::numbers::pi;

// +1/2 at (4.5, 5.5) and -1/2 at (10.5, 5.5) on a 16 x 12 grid.
QField2D defect_pair() {
    // Spacing 1.0 and 16 * 12 = 192 vertices; the zero-steps test divides the two defects by this
    // 192.
    QField2D q = QField2D::zeros(16, 12, 1.0);
    for (std::uint64_t i = 0; i < q.nx; ++i) {
        for (std::uint64_t j = 0; j < q.ny; ++j) {
            const double x = double(i), y = double(j);
            // Half the difference of the two polar angles is the director angle t. Around (4.5,
            // 5.5) the first atan2 winds by 2 pi, so t turns by pi and the core is +1/2; around
            // (10.5, 5.5) the subtracted term gives -1/2. Both centres sit at half-integers, so no
            // vertex lies on a core.
            const double t = (std::atan2(y - 5.5, x - 4.5) - std::atan2(y - 5.5, x - 10.5)) / 2;
            // The two stored components are 0.4 cos 2t and 0.4 sin 2t, at index 2 * (i * ny + j),
            // so j runs fastest.
            q.values[2 * (i * q.ny + j)] = 0.4 * std::cos(2 * t);
            q.values[2 * (i * q.ny + j) + 1] = 0.4 * std::sin(2 * t);
        }
    }
    return q;
}

// Each case lists n_steps, snap_every and the steps that get a record. A record is taken at step 0
// and at each multiple of snap_every up to n_steps inclusive, so {10, 5} gives 0, 5 and 10. A
// snap_every of 0 gives no records, and {4, 100} gives only step 0.
TEST(RunDry, SnapshotCadence) {
    ActiveNematicParams p = ActiveNematicParams::default_test();
    p.dt = 0.015;
    struct Case {
        std::uint64_t n_steps, snap_every;
        std::vector<std::uint64_t> steps;
    };
    const Case cases[] = {
        {10, 5, {0, 5, 10}}, {10, 3, {0, 3, 6, 9}}, {0, 1, {0}},
        {10, 0, {}},         {0, 0, {}},            {4, 100, {0}},
    };
    // The grid must match q0, or the run is refused, as the refusal test shows.
    p.nx = p.ny = 8;
    const QField2D q0 = QField2D::random_perturbation(8, 8, 1.0, 0.1, 5);
    for (const Case& c : cases) {
        const DryRunResult r = run_dry_active_nematic(q0, p, c.n_steps, c.snap_every).value();
        ASSERT_EQ(r.stats.size(), c.steps.size()) << c.n_steps << " every " << c.snap_every;
        for (std::size_t s = 0; s < c.steps.size(); ++s) {
            // Exact equality, so the recorded time must be dt times the step index. Step 9 must
            // read 0.015 * 9, not nine additions of dt.
            EXPECT_EQ(r.stats[s].time, p.dt * double(c.steps[s]));
        }
    }
}

TEST(RunDry, ZeroStepsReturnsTheInitialFieldAndDescribesIt) {
    ActiveNematicParams p = ActiveNematicParams::default_test();
    p.nx = 16;
    p.ny = 12;
    const QField2D q0 = defect_pair();
    const DryRunResult r = run_dry_active_nematic(q0, p, 0, 1).value();
    EXPECT_EQ(r.q.values, q0.values);
    EXPECT_EQ(r.q.nx, q0.nx);
    EXPECT_EQ(r.q.ny, q0.ny);
    ASSERT_EQ(r.stats.size(), 1u);
    const SnapStats& s = r.stats[0];
    EXPECT_EQ(s.time, 0.0);
    // Bit equality with mean_order_param, so the snapshot must compute it the same way.
    EXPECT_EQ(s.mean_s, q0.mean_order_param());
    EXPECT_EQ(s.n_defects, 2u);
    EXPECT_EQ(s.n_plus, 1u);
    EXPECT_EQ(s.n_minus, 1u);
    // Two defects over 16 * 12 = 192. The repeat test passes 10 * 6 = 60 to snapshot for its grid
    // in the same way.
    EXPECT_EQ(s.defect_density, 2.0 / 192.0);
}

// q0 is 8 x 6 with dx 0.5, and each case changes the grid or the spacing. A swapped 6 x 8 is
// refused, and so is a NaN dx, which never compares equal. Messages must match character for
// character.
TEST(RunDry, RefusesAFieldOffTheParameterSetsGridBeforeAnyStep) {
    const QField2D q0 = QField2D::random_perturbation(8, 6, 0.5, 0.1, 5);
    ActiveNematicParams p = ActiveNematicParams::default_test();
    struct Case {
        std::uint64_t nx, ny;
        double dx;
        const char* message;
    };
    const Case cases[] = {
        {64, 64, 0.5, "invalid parameter: q_init is on a 8 x 6 grid but params describe a 64 x 64 grid"},
        {6, 8, 0.5, "invalid parameter: q_init is on a 8 x 6 grid but params describe a 6 x 8 grid"},
        {8, 6, 1.0, "invalid parameter: q_init has spacing dx = 0.5 but params have dx = 1.0"},
        {8, 6, std::nan(""), "invalid parameter: q_init has spacing dx = 0.5 but params have dx = NaN"},
    };
    for (const Case& c : cases) {
        p.nx = c.nx;
        p.ny = c.ny;
        p.dx = c.dx;
        // Three steps are asked for, but the refusal must come before any of them.
        const auto r = run_dry_active_nematic(q0, p, 3, 1);
        ASSERT_FALSE(r.ok()) << c.message;
        EXPECT_EQ(r.error().display(), c.message);
    }
}

TEST(RunDry, StopsAtTheStepWhereTheFieldStopsBeingFinite) {
    ActiveNematicParams p = ActiveNematicParams::default_test();
    p.nx = p.ny = 8;
    p.dt = 5.0;  // far past the explicit limit: the field grows without bound
    const QField2D q0 = QField2D::random_perturbation(8, 8, 1.0, 0.1, 5);
    const DryRunResult r = run_dry_active_nematic(q0, p, 1000, 1).value();
    ASSERT_TRUE(r.runaway.has_value());
    // The records stop with the last finite field, which is the step before the one named.
    ASSERT_FALSE(r.stats.empty());
    // With snap_every 1 there is one record per finite step from step 0. So if the records cover
    // steps 0 to 3, the message must name step 4.
    const std::uint64_t last = r.stats.size() - 1;
    EXPECT_TRUE(std::isfinite(r.stats[last].mean_s));
    const std::string step = "step " + std::to_string(last + 1) + " ";
    EXPECT_NE(r.runaway->find("the run went unstable at " + step), std::string::npos) << *r.runaway;
    EXPECT_NE(r.runaway->find("Q is no longer finite"), std::string::npos) << *r.runaway;

    QField2D bad = q0;
    // Vertex (3, 5) of the 8 x 8 grid is flat index 3 * 8 + 5 = 29; its second component becomes
    // NaN, and the message reports it as (i, j).
    bad.values[2 * (3 * 8 + 5) + 1] = std::nan("");
    const auto refused = run_dry_active_nematic(bad, p, 1, 1);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().display(), "invalid parameter: q_init holds a non-finite value at vertex (3, 5)");
}

// The driver must equal this hand loop: a snapshot before each even step, then dry_step. With 7
// steps and snap_every 2 that gives records at 0, 2, 4 and 6, none at 7.
TEST(RunDry, IsTheStepRepeatedWithOneNoiseStream) {
    ActiveNematicParams p = ActiveNematicParams::default_test();
    p.nx = 10;
    p.ny = 6;
    p.dx = 1.0;
    p.noise_amp = 0.05;
    const QField2D q0 = QField2D::random_perturbation(10, 6, 1.0, 0.2, 9);
    const std::uint64_t n_steps = 7;

    QField2D want = q0;
    // One NoiseState serves all steps, so the draws continue across steps as they do inside the
    // driver.
    NoiseState noise = make_noise(p, n_steps);
    std::vector<SnapStats> want_stats;
    for (std::uint64_t i = 0; i < n_steps; ++i) {
        // 60.0 is the area 10 * 6 with dx 1.
        if (i % 2 == 0) want_stats.push_back(snapshot(want, p.dt * double(i), 60.0));
        dry_step(want, p, noise);
    }

    const DryRunResult r = run_dry_active_nematic(q0, p, n_steps, 2).value();
    EXPECT_EQ(r.q.values, want.values);
    ASSERT_EQ(r.stats.size(), want_stats.size());
    for (std::size_t s = 0; s < want_stats.size(); ++s) {
        EXPECT_EQ(r.stats[s].mean_s, want_stats[s].mean_s);
        EXPECT_EQ(r.stats[s].n_defects, want_stats[s].n_defects);
        EXPECT_EQ(r.stats[s].defect_density, want_stats[s].defect_density);
    }
}

// The snapshot must count exactly what scan_defects lists at threshold pi / 2.
TEST(Snapshot, CountsWhatTheScanLists) {
    // A disordered field, so that both signs occur many times.
    for (const QField2D& q : {defect_pair(), QField2D::random_perturbation(12, 10, 1.0, 0.5, 8)}) {
        const SnapStats s = snapshot(q, 1.5, 8.0);
        const std::vector<Detection> found = scan_defects(q, pi / 2);
        std::uint64_t plus = 0;
        // A sign of 1 counts as plus, and every other detection counts as minus.
        for (const Detection& d : found) plus += d.charge_sign == 1 ? 1 : 0;
        EXPECT_EQ(s.time, 1.5);
        EXPECT_EQ(s.n_defects, found.size());
        EXPECT_EQ(s.n_plus, plus);
        EXPECT_EQ(s.n_minus, found.size() - plus);
        // The density is the count divided by the area passed in, here 8.0.
        EXPECT_EQ(s.defect_density, double(found.size()) / 8.0);
        EXPECT_EQ(s.mean_s, q.mean_order_param());
    }
}

}  // namespace
}  // namespace kestrane
