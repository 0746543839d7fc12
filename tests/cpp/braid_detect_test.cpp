#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "braid/detect.hpp"
#include "core/error.hpp"

namespace kestrane {
namespace {

struct Field {
    std::uint64_t nx = 0;
    std::uint64_t ny = 0;
    std::vector<double> qxx;
    std::vector<double> qxy;
    std::vector<std::uint8_t> mask;

    double& xx(std::uint64_t i, std::uint64_t j) { return qxx[i * ny + j]; }
    double& xy(std::uint64_t i, std::uint64_t j) { return qxy[i * ny + j]; }
    std::uint8_t& in(std::uint64_t i, std::uint64_t j) { return mask[i * ny + j]; }
};

Field uniform(std::uint64_t nx, std::uint64_t ny, double qxx, double qxy) {
    return {nx, ny, std::vector<double>(nx * ny, qxx), std::vector<double>(nx * ny, qxy),
            std::vector<std::uint8_t>(nx * ny, 1)};
}

struct Core {
    double x;
    double y;
    int half_charge;  // +1 for a +1/2 core, -1 for -1/2
};

// Unit-amplitude director field whose angle turns by half_charge * pi round each core:
// twice the director angle is the charge-weighted sum of the polar angles.
Field director_cores(std::uint64_t nx, std::uint64_t ny, const std::vector<Core>& cores) {
    Field f = uniform(nx, ny, 0.0, 0.0);
    for (std::uint64_t i = 0; i < nx; ++i) {
        for (std::uint64_t j = 0; j < ny; ++j) {
            double two_phi = 0.0;
            for (const Core& c : cores) {
                two_phi += c.half_charge * std::atan2(double(j) - c.y, double(i) - c.x);
            }
            f.xx(i, j) = std::cos(two_phi);
            f.xy(i, j) = std::sin(two_phi);
        }
    }
    return f;
}

// A core whose order vanishes at its centre and decays to zero away from it, measured
// with minimum-image displacements so the field is smooth across the periodic seam.
Field gaussian_core(std::uint64_t nx, std::uint64_t ny, double x0, double y0, int half_charge) {
    const double sigma2 = 9.0;
    const auto image = [](double d, double n) { return d - n * std::round(d / n); };
    Field f = uniform(nx, ny, 0.0, 0.0);
    for (std::uint64_t i = 0; i < nx; ++i) {
        for (std::uint64_t j = 0; j < ny; ++j) {
            const double dx = image(double(i) - x0, double(nx));
            const double dy = image(double(j) - y0, double(ny));
            const double g = std::exp(-(dx * dx + dy * dy) / sigma2);
            f.xx(i, j) = g * dx;
            f.xy(i, j) = half_charge * g * dy;
        }
    }
    return f;
}

std::vector<DefectTriple> splay(const Field& f, double threshold) {
    return braid_detect_defects(f.qxx, f.qxy, f.nx, f.ny, threshold, f.mask);
}

std::vector<DefectTriple> winding(const Field& f) {
    return braid_detect_defects_winding(f.qxx, f.qxy, f.nx, f.ny, f.mask);
}

TEST(BraidDetect, UniformFieldHasNoDefects) {
    const Field f = uniform(8, 5, 0.3, -0.7);
    EXPECT_TRUE(splay(f, 0.0).empty());
    EXPECT_TRUE(winding(f).empty());
}

TEST(BraidDetect, WindingReportsEachCoreAtItsPlaquetteCentre) {
    struct Case {
        const char* name;
        std::vector<Core> cores;
        std::vector<DefectTriple> expected;
    };
    const std::vector<Case> cases = {
        {"+1/2", {{7.5, 7.5, 1}}, {{7.5, 7.5, 1}}},
        {"-1/2", {{7.5, 7.5, -1}}, {{7.5, 7.5, -1}}},
        {"pair, listed in seed order", {{11.5, 3.5, -1}, {4.5, 10.5, 1}},
         {{4.5, 10.5, 1}, {11.5, 3.5, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(winding(director_cores(16, 16, c.cores)), c.expected);
    }
}

TEST(BraidDetect, WindingSkipsPlaquettesWithACornerOutsideTheMask) {
    Field f = director_cores(16, 16, {{7.5, 7.5, 1}});
    f.in(5, 5) = 0;  // not a corner of the core's plaquette
    EXPECT_EQ(winding(f), (std::vector<DefectTriple>{{7.5, 7.5, 1}}));
    f.in(8, 8) = 0;  // the core plaquette's far corner
    EXPECT_TRUE(winding(f).empty());
}

TEST(BraidDetect, SaddleSplayReportsCoresAtWholeCellCentroids) {
    // Negative density for +1/2, positive for -1/2, hence the sign flip in the charge.
    for (int q : {1, -1}) {
        SCOPED_TRACE(q);
        EXPECT_EQ(splay(gaussian_core(16, 16, 7.0, 7.0, q), 2.0),
                  (std::vector<DefectTriple>{{7.0, 7.0, q}}));
    }
}

TEST(BraidDetect, SaddleSplayClusterOnTheSeamSplitsInTwo) {
    // The same core moved onto the seam: its differences wrap, its clustering does not.
    const std::vector<DefectTriple> got = splay(gaussian_core(16, 16, 0.0, 7.0, 1), 2.0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_GT(got[0].x, 0.0);
    EXPECT_LT(got[0].x, 1.0);
    EXPECT_GT(got[1].x, 14.0);
    for (const DefectTriple& d : got) {
        EXPECT_EQ(d.y, 7.0);
        EXPECT_EQ(d.charge, 1);
    }
}

// Qxx = a at (2, 3) and Qxy = b at (3, 2), zero elsewhere. Only two cells see a
// difference of both components: s(2, 2) = a * b and s(3, 3) = -a * b, diagonal
// neighbours of opposite sign.
TEST(BraidDetect, SaddleSplayThresholdSignAndMaskOnExactDensities) {
    struct Case {
        const char* name;
        double a, b, threshold;
        std::vector<std::pair<int, int>> masked_out;
        std::vector<DefectTriple> expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {"opposite-sign diagonal neighbours", 1, 1, 0.5, {}, {{2, 2, -1}, {3, 3, 1}}},
        {"threshold equal to |s| leaves the cell out", 1, 1, 1.0, {}, {}},
        {"negative product swaps the charges", 2, -1.5, 2.9, {}, {{2, 2, 1}, {3, 3, -1}}},
        {"threshold equal to |s| = 3", 2, -1.5, 3.0, {}, {}},
        {"masked cell is not evaluated", 1, 1, 0.5, {{2, 2}}, {{3, 3, 1}}},
        {"masked neighbour is still read", 1, 1, 0.5, {{2, 3}, {3, 2}}, {{2, 2, -1}, {3, 3, 1}}},
        {"NaN density never passes", nan, 1, -1.0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Field f = uniform(6, 6, 0.0, 0.0);
        f.xx(2, 3) = c.a;
        f.xy(3, 2) = c.b;
        for (const auto& [i, j] : c.masked_out) f.in(i, j) = 0;
        EXPECT_EQ(splay(f, c.threshold), c.expected);
    }
}

TEST(BraidDetect, DegenerateGridsGiveNothing) {
    const std::vector<double> none;
    const std::vector<std::uint8_t> no_mask;
    // No cells at all, however long the other side.
    EXPECT_TRUE(braid_detect_defects(none, none, 0, 7, 0.0, no_mask).empty());
    EXPECT_TRUE(braid_detect_defects(none, none, std::uint64_t{1} << 62, 0, 0.0, no_mask).empty());
    EXPECT_TRUE(braid_detect_defects_winding(none, none, std::uint64_t{1} << 62, 0, no_mask).empty());
    // One row: the winding detector has no plaquettes.
    Field row = director_cores(1, 9, {{0.5, 4.5, 1}});
    EXPECT_TRUE(winding(row).empty());
}

TEST(BraidDetect, EntriesBeyondTheGridAreIgnored) {
    Field f = director_cores(6, 6, {{2.5, 2.5, 1}});
    for (int k = 0; k < 5; ++k) {
        f.qxx.push_back(std::numeric_limits<double>::quiet_NaN());
        f.qxy.push_back(1e300);
        f.mask.push_back(1);
    }
    EXPECT_EQ(winding(f), (std::vector<DefectTriple>{{2.5, 2.5, 1}}));
}

TEST(BraidDetect, ShortArraysAreInternalFailures) {
    const Field full = uniform(4, 4, 1.0, 0.0);
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        Field f = full;
        if (which == 0) f.qxx.resize(10);
        if (which == 1) f.qxy.resize(15);
        if (which == 2) f.mask.resize(3);
        EXPECT_THROW(splay(f, 0.1), InternalFailure);
        EXPECT_THROW(winding(f), InternalFailure);
    }
    Field f = full;
    f.qxx.resize(10);
    try {
        winding(f);
        FAIL() << "no failure";
    } catch (const InternalFailure& e) {
        EXPECT_EQ(std::string(e.what()), "qxx has 10 entries, fewer than nx * ny = 16");
    }
}

}  // namespace
}  // namespace kestrane
