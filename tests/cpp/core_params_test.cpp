/*
 * Tests that ActiveNematicParams::validate accepts the default set, rejects each bad field with
 * one fixed message, and reports only the first failure in a fixed order. It also checks the
 * derived quantities on exact inputs. The checks table drives two tests. Applied one change at a
 * time to a fresh default, it pins each message; applied all at once and then undone in the same
 * order, it pins which check wins.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/params2d.hpp"

namespace {

using kestrane::ActiveNematicParams;

// Reduces validate's optional error to its message, with an empty string for a valid set, so
// outcomes compare as plain strings.
std::string failure(const ActiveNematicParams& p) {
    const auto error = p.validate();
    return error ? error->message : "";
}

using Mutator = std::function<void(ActiveNematicParams&)>;

// Each check in its fixed order, with a change that trips it alone.
const std::vector<std::pair<Mutator, std::string>>& checks() {
    // Built once; its order is the order validate is expected to report in, and
    // FirstFailureInOrderWins pairs entry k with repairs[k], so a new row needs its repair at the
    // same index. gamma_r = -0.0 shows negative zero failing a positive check; 4096 is the default
    // 64 by 64 grid.
    static const std::vector<std::pair<Mutator, std::string>> table = {
        {[](auto& p) { p.nx = 1; }, "nx must be >= 2"},
        {[](auto& p) { p.ny = 0; }, "ny must be >= 2"},
        {[](auto& p) { p.dx = 0.0; }, "dx must be positive"},
        {[](auto& p) { p.dt = -1.0; }, "dt must be positive"},
        {[](auto& p) { p.k_r = 0.0; }, "k_r must be positive"},
        {[](auto& p) { p.gamma_r = -0.0; }, "gamma_r must be positive"},
        {[](auto& p) { p.zeta_eff = -1e-300; }, "zeta_eff must be non-negative"},
        {[](auto& p) { p.eta = -2.0; }, "eta must be positive"},
        {[](auto& p) { p.c_landau = 0.0; }, "c_landau must be positive"},
        {[](auto& p) { p.xi_l = -5.0; }, "xi_l must be positive"},
        {[](auto& p) { p.noise_amp = -0.1; }, "noise_amp must be non-negative"},
        {[](auto& p) { p.chi_ms = -0.5; }, "chi_ms must be non-negative"},
        {[](auto& p) { p.kappa_ch = 0.0; }, "kappa_ch must be positive"},
        {[](auto& p) { p.a_ch = -1.0; }, "a_ch must be positive"},
        {[](auto& p) { p.b_ch = 0.0; }, "b_ch must be positive"},
        {[](auto& p) { p.m_l = -0.1; }, "m_l must be positive"},
        {[](auto& p) { p.zeta_field = std::vector<double>(10, 1.0); },
         "zeta_field length 10 must equal nx*ny = 4096"},
    };
    return table;
}

TEST(ActiveNematicParams, DefaultSetIsValid) {
    const auto p = ActiveNematicParams::default_test();
    EXPECT_FALSE(p.validate().has_value());
    EXPECT_EQ(p.nx, 64u);
    EXPECT_EQ(p.ny, 64u);
    EXPECT_FALSE(p.zeta_field.has_value());
}

TEST(ActiveNematicParams, EachCheckAloneGivesItsMessage) {
    for (const auto& [mutate, message] : checks()) {
        auto p = ActiveNematicParams::default_test();
        mutate(p);
        const auto error = p.validate();
        // The streamed message names the failing row, and ASSERT stops before an empty error is
        // dereferenced.
        ASSERT_TRUE(error.has_value()) << message;
        EXPECT_EQ(error->kind, kestrane::KestraneError::Kind::InvalidParams);
        EXPECT_EQ(error->message, message);
    }
}

TEST(ActiveNematicParams, FirstFailureInOrderWins) {
    // Break everything, then repair one check at a time: the next one in order reports.
    auto p = ActiveNematicParams::default_test();
    for (const auto& [mutate, message] : checks()) mutate(p);
    const auto valid = ActiveNematicParams::default_test();
    // Each repair copies one field back from the default, in the order of checks(); resetting
    // zeta_field restores the default of no activity map.
    const std::vector<Mutator> repairs = {
        [&](auto& q) { q.nx = valid.nx; },           [&](auto& q) { q.ny = valid.ny; },
        [&](auto& q) { q.dx = valid.dx; },           [&](auto& q) { q.dt = valid.dt; },
        [&](auto& q) { q.k_r = valid.k_r; },         [&](auto& q) { q.gamma_r = valid.gamma_r; },
        [&](auto& q) { q.zeta_eff = valid.zeta_eff; }, [&](auto& q) { q.eta = valid.eta; },
        [&](auto& q) { q.c_landau = valid.c_landau; }, [&](auto& q) { q.xi_l = valid.xi_l; },
        [&](auto& q) { q.noise_amp = valid.noise_amp; },
        [&](auto& q) { q.chi_ms = valid.chi_ms; },   [&](auto& q) { q.kappa_ch = valid.kappa_ch; },
        [&](auto& q) { q.a_ch = valid.a_ch; },       [&](auto& q) { q.b_ch = valid.b_ch; },
        [&](auto& q) { q.m_l = valid.m_l; },         [&](auto& q) { q.zeta_field.reset(); },
    };
    ASSERT_EQ(repairs.size(), checks().size());
    for (std::size_t k = 0; k < repairs.size(); ++k) {
        // Before repair k, checks 0 to k-1 already pass, so check k must be reported: first nx,
        // then ny once nx is restored, and so on through all seventeen.
        EXPECT_EQ(failure(p), checks()[k].second);
        repairs[k](p);
    }
    EXPECT_EQ(failure(p), "");
}

TEST(ActiveNematicParams, BoundariesAndNaN) {
    auto p = ActiveNematicParams::default_test();
    // Lower bounds are inclusive: a 2 by 2 grid, zeros for the non-negative fields and -0.0, which
    // compares equal to 0, all pass. The map's length 4 matches 2 * 2, and its negative values are
    // not checked.
    p.nx = 2;
    p.ny = 2;
    p.zeta_eff = 0.0;
    p.noise_amp = 0.0;
    p.chi_ms = -0.0;
    p.a_landau = -1e9;  // never checked
    p.lambda_ = -3.0;
    p.k_l = -1.0;
    p.gamma_l = 0.0;
    p.zeta_field = std::vector<double>(4, -1.0);
    EXPECT_EQ(failure(p), "");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto all_nan = ActiveNematicParams::default_test();
    // validate is expected to accept NaN in every checked floating field; an ordered comparison
    // with NaN is always false.
    for (double* x : {&all_nan.dx, &all_nan.dt, &all_nan.k_r, &all_nan.gamma_r,
                      &all_nan.zeta_eff, &all_nan.eta, &all_nan.c_landau, &all_nan.xi_l,
                      &all_nan.noise_amp, &all_nan.chi_ms, &all_nan.kappa_ch, &all_nan.a_ch,
                      &all_nan.b_ch, &all_nan.m_l}) {
        *x = nan;
    }
    EXPECT_EQ(failure(all_nan), "");
}

TEST(ActiveNematicParams, ActivityMapLengthFollowsTheGrid) {
    auto p = ActiveNematicParams::default_test();
    // 4096 values match 64 * 64; with nx = 32 the product is 2048, and display prefixes the kind.
    p.zeta_field = std::vector<double>(4096, 1.0);
    EXPECT_EQ(failure(p), "");
    p.nx = 32;
    EXPECT_EQ(failure(p), "zeta_field length 4096 must equal nx*ny = 2048");
    EXPECT_EQ(p.validate()->display(),
              "invalid parameter: zeta_field length 4096 must equal nx*ny = 2048");

    // A grid too large to count matches no array, not even one whose length the
    // wrapped product would equal.
    p.nx = std::uint64_t{1} << 32;
    p.ny = std::uint64_t{1} << 32;
    // 2^32 * 2^32 = 2^64 wraps to 0 in 64-bit arithmetic, the length of this empty vector, yet an
    // error must still be reported.
    p.zeta_field = std::vector<double>{};
    EXPECT_TRUE(p.validate().has_value());
}

TEST(ActiveNematicParams, DerivedQuantities) {
    const auto p = ActiveNematicParams::default_test();
    EXPECT_EQ(p.a_eff(), -1.5);
    EXPECT_EQ(p.defect_length(), std::sqrt(0.5));
    EXPECT_EQ(p.pi_number(), 2.0);
    EXPECT_EQ(p.ch_coherence_length(), 1.0);
    EXPECT_EQ(p.phi_eq(), 1.0);

    // The denominator is formed left to right: (0.1 * 0.2) * 0.3 rounds differently from
    // 0.1 * (0.2 * 0.3), giving 166.66666666666663 rather than ...666.
    auto q = p;
    q.k_r = 1.0;
    q.gamma_l = 0.1;
    q.eta = 0.2;
    q.k_l = 0.3;
    EXPECT_EQ(q.pi_number(), 166.66666666666663);

    // No exception is expected here: two come back infinite and phi_eq NaN, and with zeta_eff = 0,
    // a_eff equals a_landau. validate would reject a_ch = b_ch = 0.
    q.zeta_eff = 0.0;
    q.kappa_ch = 4.0;
    q.a_ch = 0.0;
    q.b_ch = 0.0;
    EXPECT_EQ(q.defect_length(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(q.ch_coherence_length(), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(q.phi_eq()));
    EXPECT_EQ(q.a_eff(), q.a_landau);
}

}  // namespace
