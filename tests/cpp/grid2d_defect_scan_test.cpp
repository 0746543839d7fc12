// Vertex eigenframes and the plaquette holonomy scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

#include "core/error.hpp"
#include "core/field2d.hpp"
#include "grid2d/defect_scan.hpp"
#include "grid2d/frame.hpp"

namespace kestrane {
namespace {

constexpr double pi = std::numbers::pi;

// Unit-magnitude director field S = 1 (|q| = 1/2) with angle theta(x, y) at vertex (i, j).
QField2D director_field(std::uint64_t nx, std::uint64_t ny,
                        const std::function<double(double, double)>& theta) {
    QField2D q = QField2D::zeros(nx, ny, 1.0);
    for (std::uint64_t i = 0; i < nx; ++i) {
        for (std::uint64_t j = 0; j < ny; ++j) {
            const double t = theta(double(i), double(j));
            q.values[2 * (i * ny + j)] = 0.5 * std::cos(2 * t);
            q.values[2 * (i * ny + j) + 1] = 0.5 * std::sin(2 * t);
        }
    }
    return q;
}

// A core of charge sign/2 at (cx, cy), the director turned by theta0 overall.
QField2D core_field(std::uint64_t n, double cx, double cy, int sign, double theta0) {
    return director_field(n, n, [=](double x, double y) {
        return sign * std::atan2(y - cy, x - cx) / 2 + theta0;
    });
}

std::vector<Detection> off_the_seams(const std::vector<Detection>& found, std::uint64_t nx,
                                     std::uint64_t ny) {
    std::vector<Detection> out;
    for (const Detection& d : found) {
        if (d.i + 1 < nx && d.j + 1 < ny) out.push_back(d);
    }
    return out;
}

int net_charge(const std::vector<Detection>& found) {
    int net = 0;
    for (const Detection& d : found) net += d.charge_sign;
    return net;
}

TEST(Eigenframe, ColumnsAreOrderedEigenvectorsOfAProperFrame) {
    const double cases[][2] = {{0.3, 0.1},    {-0.3, 0.1},  {-0.3, -1e-9}, {1e-3, -0.5},
                               {-2.0, 1e-14}, {1e200, 3e199}, {-4e-300, 1e-300}, {0.0, -0.2}};
    for (const auto& c : cases) {
        const double q1 = c[0], q2 = c[1];
        const Frame f = eigenframe(q1, q2);
        const double r = std::hypot(q1, q2);
        const double lambdas[2] = {r, -r};
        for (int col = 0; col < 2; ++col) {
            const double x = f[col], y = f[3 + col];
            EXPECT_NEAR(x * x + y * y, 1.0, 1e-15);
            EXPECT_EQ(f[6 + col], 0.0);
            // M v = lambda v, relative to |q|.
            EXPECT_NEAR((q1 * x + q2 * y) / r, lambdas[col] / r * x, 1e-14) << q1 << " " << q2;
            EXPECT_NEAR((q2 * x - q1 * y) / r, lambdas[col] / r * y, 1e-14) << q1 << " " << q2;
        }
        EXPECT_NEAR(f[0] * f[1] + f[3] * f[4], 0.0, 1e-15);
        // Third axis +z and a positive determinant.
        EXPECT_EQ(f[2], 0.0);
        EXPECT_EQ(f[5], 0.0);
        EXPECT_EQ(f[8], 1.0);
        EXPECT_NEAR(f[0] * f[4] - f[1] * f[3], 1.0, 1e-15);
    }
}

TEST(Eigenframe, DiagonalTensorsGiveCoordinateAxesByEigenvalue) {
    const Frame x_first = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const Frame y_first = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(eigenframe(0.0, 0.0), x_first);
    EXPECT_EQ(eigenframe(0.4, 0.0), x_first);
    EXPECT_EQ(eigenframe(0.4, 0.4 * 0x1p-51), x_first);  // within rounding of diagonal
    EXPECT_EQ(eigenframe(-0.4, 0.0), y_first);
    EXPECT_EQ(eigenframe(-0.4, -0.4 * 0x1p-51), y_first);
    EXPECT_NE(eigenframe(0.4, 0.4 * 0x1p-50), x_first);  // just outside it
}

TEST(Eigenframe, NonFiniteInputGivesNaN) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double cases[][2] = {{inf, 0.0}, {-inf, 0.0}, {0.1, inf}, {nan, 0.0}, {0.0, nan}};
    for (const auto& c : cases) {
        for (double v : eigenframe(c[0], c[1])) EXPECT_TRUE(std::isnan(v)) << c[0] << " " << c[1];
    }
}

TEST(ScanDefects, SingleCoreIsFoundInItsPlaquetteWithItsSign) {
    struct Case {
        double cx, cy;
        int sign;
        double theta0;
    };
    // theta0 = 7pi/8 (+1/2) and pi/8 (-1/2) put the director of corner (3, 4) of the core at
    // (3.5, 4.5) at pi/2, where the tensor is diagonal with q1 < 0.
    const Case cases[] = {
        {3.5, 4.5, 1, 0.0},  {3.5, 4.5, -1, 0.0},      {3.2, 4.9, 1, 0.4},
        {3.8, 4.1, -1, 1.3}, {3.5, 4.5, 1, 7 * pi / 8}, {3.5, 4.5, -1, pi / 8},
        {3.5, 4.5, 1, pi / 2}, {3.5, 4.5, -1, -pi / 2},
    };
    for (const Case& c : cases) {
        QField2D q = core_field(10, c.cx, c.cy, c.sign, c.theta0);
        // Make nearly diagonal corners exactly diagonal, as a field settled on an axis is.
        for (std::size_t k = 0; k < q.len(); ++k) {
            if (std::fabs(q.values[2 * k + 1]) < 1e-12) q.values[2 * k + 1] = 0.0;
        }
        // A lone core is not a periodic field: the director jumps across the seams, where the
        // scan finds the charge that balances it. Away from the seams it finds only the core.
        const std::vector<Detection> found = off_the_seams(scan_defects(q, pi / 2), 10, 10);
        ASSERT_EQ(found.size(), 1u) << c.cx << " " << c.cy << " " << c.sign << " " << c.theta0;
        EXPECT_EQ(found[0].i, 3u);
        EXPECT_EQ(found[0].j, 4u);
        EXPECT_NEAR(found[0].angle, pi, 1e-6);
        EXPECT_EQ(found[0].charge_sign, c.sign);
        EXPECT_NEAR(found[0].holonomy[8], 1.0, 1e-12);
    }
}

TEST(ScanDefects, OppositePairIsFoundWithBothSigns) {
    QField2D q = director_field(16, 12, [](double x, double y) {
        return (std::atan2(y - 5.5, x - 4.5) - std::atan2(y - 5.5, x - 10.5)) / 2;
    });
    const std::vector<Detection> found = scan_defects(q, pi / 2);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].i, 4u);
    EXPECT_EQ(found[0].j, 5u);
    EXPECT_EQ(found[0].charge_sign, 1);
    EXPECT_EQ(found[1].i, 10u);
    EXPECT_EQ(found[1].j, 5u);
    EXPECT_EQ(found[1].charge_sign, -1);
}

TEST(ScanDefects, SmoothFieldsHaveNoDefects) {
    // Uniform, and a gentle twist through the director angle pi/2 (diagonal with q1 < 0 at
    // the centre vertex) and through 0.
    EXPECT_TRUE(scan_defects(QField2D::uniform(8, 8, 1.0, 0.3, 0.1), pi / 2).empty());
    for (double base : {pi / 2, 0.0}) {
        const QField2D q = director_field(9, 9, [base](double i, double j) {
            return base + 0.1 * (i - 4) + 0.05 * (j - 4);
        });
        EXPECT_TRUE(scan_defects(q, pi / 2).empty()) << base;
    }
}

// The field rolled by (a, b) along its periodic axes: vertex (i, j) moves to (i + a, j + b).
QField2D rolled(const QField2D& q, std::uint64_t a, std::uint64_t b) {
    QField2D out = q;
    for (std::uint64_t i = 0; i < q.nx; ++i) {
        for (std::uint64_t j = 0; j < q.ny; ++j) {
            const std::size_t from = i * q.ny + j;
            const std::size_t to = ((i + a) % q.nx) * q.ny + (j + b) % q.ny;
            out.values[2 * to] = q.values[2 * from];
            out.values[2 * to + 1] = q.values[2 * from + 1];
        }
    }
    return out;
}

TEST(ScanDefects, DetectionsMoveWithAPeriodicShiftOfTheField) {
    // A pair of cores, and the same pair's tensors rolled so that each core in turn sits in a
    // plaquette that closes across a seam (last row, last column, last corner), and a
    // disordered field rolled by odd amounts. Each detection moves with the field, keeping
    // its angle and holonomy to the bit and its sign.
    const QField2D pair = director_field(12, 10, [](double x, double y) {
        return (std::atan2(y - 4.5, x - 3.5) - std::atan2(y - 4.5, x - 8.5)) / 2;
    });
    const QField2D disorder = QField2D::random_perturbation(11, 13, 1.0, 0.5, 5);
    struct Case {
        const QField2D* q;
        std::uint64_t a, b;
    };
    const Case cases[] = {{&pair, 8, 0}, {&pair, 0, 5}, {&pair, 8, 5}, {&pair, 3, 5},
                          {&pair, 11, 9}, {&disorder, 1, 0}, {&disorder, 5, 7},
                          {&disorder, 10, 12}};
    for (const Case& c : cases) {
        const QField2D& q = *c.q;
        const std::vector<Detection> before = scan_defects(q, pi / 2);
        const std::vector<Detection> after = scan_defects(rolled(q, c.a, c.b), pi / 2);
        ASSERT_EQ(after.size(), before.size()) << c.a << " " << c.b;
        EXPECT_EQ(net_charge(before), 0);
        for (const Detection& d : before) {
            const std::uint64_t i = (d.i + c.a) % q.nx, j = (d.j + c.b) % q.ny;
            const auto moved = std::find_if(after.begin(), after.end(), [&](const Detection& e) {
                return e.i == i && e.j == j;
            });
            ASSERT_NE(moved, after.end()) << d.i << " " << d.j << " by " << c.a << " " << c.b;
            EXPECT_EQ(moved->charge_sign, d.charge_sign);
            EXPECT_EQ(moved->angle, d.angle);
            EXPECT_EQ(moved->holonomy, d.holonomy);
        }
    }
    // The pair itself, and where the shifts put its cores.
    const std::vector<Detection> found = scan_defects(pair, pi / 2);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].i, 3u);
    EXPECT_EQ(found[1].i, 8u);
    const std::vector<Detection> on_corner = scan_defects(rolled(pair, 8, 5), pi / 2);
    ASSERT_EQ(on_corner.size(), 2u);
    EXPECT_EQ(on_corner[1].i, 11u);  // 3 + 8: the last row, closing across the seam in i
    EXPECT_EQ(on_corner[1].j, 9u);   // 4 + 5: the last column, closing across the seam in j
}

TEST(ScanDefects, ThresholdOutsideTheAngleRangeGivesNoneOrAll) {
    const std::uint64_t nx = 6, ny = 5;
    const QField2D q = QField2D::random_perturbation(nx, ny, 1.0, 0.5, 3);
    EXPECT_TRUE(scan_defects(q, 4.0).empty());

    const std::vector<Detection> all = scan_defects(q, -1.0);
    ASSERT_EQ(all.size(), nx * ny);  // every plaquette of the periodic grid, in scan order
    std::size_t k = 0;
    for (std::uint64_t i = 0; i < nx; ++i) {
        for (std::uint64_t j = 0; j < ny; ++j, ++k) {
            EXPECT_EQ(all[k].i, i);
            EXPECT_EQ(all[k].j, j);
            EXPECT_TRUE(all[k].charge_sign == 1 || all[k].charge_sign == -1);
            EXPECT_GE(all[k].angle, 0.0);
            EXPECT_LE(all[k].angle, pi);
        }
    }
}

TEST(ScanDefects, DegenerateGridsAndBrokenFields) {
    for (std::uint64_t n : {0u, 1u}) {
        EXPECT_TRUE(scan_defects(QField2D::random_perturbation(n, 5, 1.0, 0.5, 1), -1.0).empty());
        EXPECT_TRUE(scan_defects(QField2D::random_perturbation(5, n, 1.0, 0.5, 1), -1.0).empty());
    }

    QField2D short_field = QField2D::zeros(3, 3, 1.0);
    short_field.values.resize(16);
    try {
        scan_defects(short_field, 0.0);
        ADD_FAILURE() << "no failure for a short value array";
    } catch (const InternalFailure& e) {
        EXPECT_STREQ(e.what(), "frames.len() must equal nx * ny");
    }

    // A non-finite corner hides the plaquettes around it, even from a threshold of -1.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity()}) {
        QField2D q = QField2D::uniform(4, 4, 1.0, 0.2, 0.1);
        q.values[2 * (1 * 4 + 1)] = bad;  // vertex (1, 1): a corner of (0,0), (0,1), (1,0), (1,1)
        const std::vector<Detection> found = scan_defects(q, -1.0);
        EXPECT_EQ(found.size(), 16u - 4u);
        for (const Detection& d : found) EXPECT_FALSE(d.i <= 1 && d.j <= 1);
        // Vertex (0, 0) is a corner of the seam plaquettes (3, 3), (3, 0) and (0, 3) too.
        q.values[0] = bad;
        const std::vector<Detection> fewer = scan_defects(q, -1.0);
        EXPECT_EQ(fewer.size(), 16u - 7u);
        for (const Detection& d : fewer) EXPECT_FALSE((d.i == 3 || d.i == 0) && (d.j == 3 || d.j == 0));
    }
}

}  // namespace
}  // namespace kestrane
