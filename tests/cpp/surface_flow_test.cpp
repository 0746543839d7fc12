/*
 * Checks defect charges and the surface Stokes solver on meshes from icosphere, ellipsoid and
 * torus. Charges are summed over seeded random fields. The Stokes test drives SurfaceStokes with
 * forces whose exact stream function is known and compares flow.psi with it at every vertex.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>

#include "surface/surface_defects.hpp"
#include "surface/surface_stokes.hpp"

namespace kestrane {
namespace {

// Any field at all, zeros included: the triangle charges add up to the Euler characteristic.
TEST(SurfaceDefects, ChargesAddUpToTheEulerCharacteristicForAnyField) {
    // A fixed seed makes the random fields, and so any failure, repeat from run to run.
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (const SurfaceMesh& m : {icosphere(1.0, 2), ellipsoid(1.0, 0.6, 1.8, 2), torus(2.0, 0.8, 24, 10)}) {
        const SharedSurface d = make_surface_domain(m);
        for (int trial = 0; trial < 3; ++trial) {
            std::vector<Complex> q(m.n_vertices());
            for (auto& z : q) z = {uniform(gen), uniform(gen)};
            // The third trial puts a zero at vertex 0, where the field has no direction.
            if (trial == 2) q[0] = 0.0;
            std::int64_t total = 0;
            for (std::int64_t c : triangle_charges(*d, q)) total += c;
            // The integer charges must sum to twice the Euler characteristic, so they count in
            // half units: 4 on a sphere, 0 on a torus.
            EXPECT_EQ(total, 2 * m.euler_characteristic);
        }
    }
}

// Removes from g its part along the unit normal n, leaving the gradient along the surface; on the
// unit sphere the position is the normal.
Point3 tangent_gradient(const Point3& g, const Point3& n) {
    const double along = g[0] * n[0] + g[1] * n[1] + g[2] * n[2];
    return {g[0] - along * n[0], g[1] - along * n[1], g[2] - along * n[2]};
}

Point3 cross(const Point3& a, const Point3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// On the unit sphere a force n x grad chi with chi = x y + (5 z^3 - 3 z) (degrees 2 and 3)
// drives psi_l = chi_l / (eta (l (l + 1) - 2) + xi); a rigid-rotation force (chi = z) none.
TEST(SurfaceStokes, MatchesTheSphericalHarmonicSolution) {
    const SurfaceMesh m = icosphere(1.0, 4);
    const SharedSurface d = make_surface_domain(m);
    const double eta = 2.0;
    for (double xi : {0.0, 3.0}) {
        SurfaceStokes stokes(d, eta, xi);
        // With no friction the sphere's three rigid rotations cost nothing, so three modes are
        // reported; any friction removes them.
        EXPECT_EQ(stokes.n_rigid_modes(), xi == 0.0 ? 3u : 0u);
        std::vector<Point3> force(m.n_vertices()), twist(m.n_vertices());
        double worst = 0.0, scale = 0.0;
        std::vector<double> exact(m.n_vertices());
        for (std::size_t v = 0; v < m.n_vertices(); ++v) {
            const Point3& x = m.complex.vertices[v];
            const Point3 n = x;
            // The ambient gradient of chi = x y + 5 z^3 - 3 z, namely (y, x, 15 z^2 - 3).
            const Point3 g = {x[1], x[0], 15.0 * x[2] * x[2] - 3.0};
            force[v] = cross(n, tangent_gradient(g, n));
            twist[v] = cross(n, tangent_gradient({0.0, 0.0, 1.0}, n));
            // l (l + 1) - 2 is 4 for l = 2 and 10 for l = 3; at eta = 2 and xi = 3 the divisors
            // are 11 and 23.
            exact[v] = x[0] * x[1] / (4.0 * eta + xi) + (5.0 * x[2] * x[2] * x[2] - 3.0 * x[2]) / (10.0 * eta + xi);
        }
        const SurfaceFlow flow = stokes.solve_force(force);
        for (std::size_t v = 0; v < m.n_vertices(); ++v) {
            worst = std::max(worst, std::abs(flow.psi[v] - exact[v]));
            scale = std::max(scale, std::abs(exact[v]));
        }
        EXPECT_LT(worst / scale, 0.01) << "friction " << xi;
        if (xi == 0.0) {
            // chi = z has l = 1, where l (l + 1) - 2 is zero, so with no friction this force can
            // only excite a rigid rotation and must give no velocity.
            const SurfaceFlow none = stokes.solve_force(twist);
            double speed = 0.0;
            for (const auto& u : none.velocity) speed = std::max(speed, std::hypot(u[0], u[1], u[2]));
            EXPECT_LT(speed, 1e-5);  // against a force of size 1
        }
    }
}

}  // namespace
}  // namespace kestrane
