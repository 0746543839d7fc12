// The two walls against the closed forms of a disc under a uniform load, and the lock-step
// solves that build the no-slip wall against lone solves, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "confined/mesh_poisson.hpp"
#include "confined/mesh_stokes.hpp"
#include "confined_disc.hpp"

namespace {

using kestrane::ConfinedStress;
using kestrane::LaneSolver;
using kestrane::MeshPoisson;
using kestrane::MeshStokes;
using kestrane::SharedDomain;
using kestrane::WallCondition;
using kestrane::test::domain_of;

constexpr std::size_t W = MeshPoisson::kLanes;

// The circle of radius 1 (the epitrochoid with q = 1, d = 1).
kestrane::ConfinedMesh unit_disc(double h) { return kestrane::test::mesh_of(1.0, 1.0, 1.0, h, h / 2); }

std::vector<std::size_t> first_n(std::size_t n) {
    std::vector<std::size_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = i;
    return v;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

std::vector<double> lane(const std::vector<double>& lanes, std::size_t l) {
    std::vector<double> out(lanes.size() / W);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = lanes[i * W + l];
    return out;
}

// The harmonic lifts of unit wall values and the stream functions they drive, as the no-slip
// wall builds them: every build of the lock-step solve, with each preconditioner, gives each
// lane the bits of its own lone solve (a part-filled block included).
TEST(LockStepSolves, EveryLaneHasTheBitsOfItsLoneSolve) {
    const auto d = kestrane::test::disc(6);
    const SharedDomain domain = domain_of(d.confined());
    const std::size_t n = d.mesh.n_vertices(), nb = d.inward_normals.size();
    // The wall and a few vertices of the next ring, as a near-wall layer adds them.
    MeshPoisson direct(domain, first_n(nb + 5));
    MeshPoisson ic = direct;
    ic.discard_direct_factor();
    MeshPoisson jacobi = ic;
    jacobi.discard_ic_factor();

    std::vector<LaneSolver> kernels = {kestrane::baseline_lane_solver()};
    for (LaneSolver k : {kestrane::avx2_lane_solver(), kestrane::avx512_lane_solver()})
        if (k != nullptr) kernels.push_back(k);

    for (const MeshPoisson* poisson : {&direct, &ic, &jacobi}) {
        for (std::size_t lanes : {W, std::size_t{5}}) {
            std::vector<double> zero(n * W, 0.0), unit(n * W, 0.0);
            for (std::size_t l = 0; l < lanes; ++l) unit[(3 * l + 1) * W + l] = 1.0;
            for (LaneSolver kernel : kernels) {
                const auto omega = poisson->solve_with_boundary_lanes(zero, unit, 1e-12, kernel);
                const auto psi = poisson->solve_lanes(omega, 1e-10, kernel);
                for (std::size_t l = 0; l < W; ++l) {
                    const auto lone_omega = poisson->solve_with_boundary(lane(zero, l), lane(unit, l), 1e-12);
                    EXPECT_TRUE(same_bits(lane(omega, l), lone_omega)) << "lane " << l;
                    const auto lone_psi = poisson->solve(lone_omega, nullptr, 1e-10).first;
                    EXPECT_TRUE(same_bits(lane(psi, l), lone_psi)) << "lane " << l;
                }
            }
        }
    }
}

// psi on the wall samples' polygon against the closed forms of the disc of radius R = 1
// under Laplacian^2 psi = c:
//   clamped (no slip)            psi = c (R^2 - r^2)^2 / 64,
//   simply supported (free slip) psi = c r^4 / 64 - c R^2 r^2 / 16 + 3 c R^4 / 64,
// whose peak speeds stand in the ratio 2 sqrt 2 (at r = R / sqrt 3 and r = R sqrt(2/3)).
struct DiscErrors {
    std::size_t vertices = 0;
    double psi_error[2] = {};      // no slip, free slip: relative, mass-weighted L2
    double speed_ratio = 0.0;      // peak |grad psi|, free slip over no slip
    double free_wall_slope = 0.0;  // mean dpsi/dr over the wall vertices, free slip
};

double exact_psi(WallCondition wall, double r2, double c) {
    return wall == WallCondition::NoSlip ? c * (1.0 - r2) * (1.0 - r2) / 64.0
                                         : c * r2 * r2 / 64.0 - c * r2 / 16.0 + 3.0 * c / 64.0;
}

// The uniform load reaches the solver as a source, or as the stress whose force has a
// uniform curl: an antisymmetric part (x^2 + y^2) / 2 gives the force (y, -x), curl -2, and
// with eta = 1 the source 2.
std::vector<DiscErrors> disc_errors(bool through_stress, std::vector<double> sizes) {
    const double c = 2.0;
    std::vector<DiscErrors> out;
    for (double h : sizes) {
        const auto mesh = unit_disc(h);
        const SharedDomain domain = domain_of(mesh);
        const std::size_t n = mesh.mesh.n_vertices();
        const auto& p = mesh.mesh.vertices;
        ConfinedStress stress{std::vector<double>(n, 0.0), std::vector<double>(n, 0.0), std::vector<double>(n)};
        for (std::size_t v = 0; v < n; ++v) stress.sigma_anti[v] = (p[v][0] * p[v][0] + p[v][1] * p[v][1]) / 2.0;
        DiscErrors e;
        e.vertices = n;
        double peak[2] = {0.0, 0.0};
        for (auto wall : {WallCondition::NoSlip, WallCondition::FreeSlip}) {
            const MeshStokes stokes(domain, mesh.boundary_vertices, wall);
            const auto flow = through_stress ? stokes.solve_full(stress, 1.0, {}, 1e-12)
                                             : stokes.solve_source(std::vector<double>(n, c), {}, 1e-12);
            double num = 0.0, den = 0.0;
            for (std::size_t v = 0; v < n; ++v) {
                const double want = exact_psi(wall, p[v][0] * p[v][0] + p[v][1] * p[v][1], c);
                num += domain->mass()[v] * (flow.psi[v] - want) * (flow.psi[v] - want);
                den += domain->mass()[v] * want * want;
            }
            e.psi_error[wall == WallCondition::FreeSlip] = std::sqrt(num / den);
            const auto g = stokes.vertex_gradients(flow.psi);
            for (const auto& gv : g) peak[wall == WallCondition::FreeSlip] = std::max(peak[wall == WallCondition::FreeSlip], std::hypot(gv[0], gv[1]));
            if (wall == WallCondition::FreeSlip) {
                double slope = 0.0;
                for (std::size_t k = 0; k < mesh.n_boundary(); ++k)
                    slope -= g[k][0] * mesh.boundary_normals[k][0] + g[k][1] * mesh.boundary_normals[k][1];
                e.free_wall_slope = slope / static_cast<double>(mesh.n_boundary());
            }
        }
        e.speed_ratio = peak[1] / peak[0];
        out.push_back(e);
    }
    return out;
}

void expect_second_order(const std::vector<DiscErrors>& e) {
    for (const auto& level : e)
        std::printf("  %zu vertices: psi error no slip %.3e, free slip %.3e; peak speed ratio %.4f; "
                    "free-slip wall slope %.4f\n",
                    level.vertices, level.psi_error[0], level.psi_error[1], level.speed_ratio, level.free_wall_slope);
    for (int wall = 0; wall < 2; ++wall) {
        for (std::size_t k = 1; k < e.size(); ++k) {
            const double order = std::log2(e[k - 1].psi_error[wall] / e[k].psi_error[wall]);
            EXPECT_GT(order, 1.7) << (wall == 0 ? "no slip" : "free slip") << ", level " << k;
        }
        EXPECT_LT(e.back().psi_error[wall], 0.01);
    }
    for (const auto& level : e) {
        // 2 sqrt 2; the one-sided slope condition reads 3.58 and 3.12 at the first two sizes.
        EXPECT_NEAR(level.speed_ratio, 2.0 * std::sqrt(2.0), 0.07);
        // The free-slip fluid slips along the wall: dpsi/dr = -c R^3 / 16 there.
        EXPECT_NEAR(level.free_wall_slope, -2.0 / 16.0, 0.01);
    }
}

// Element sizes 0.1, 0.05, 0.025: about 335, 1320 and 5270 vertices (the coarser 0.2, four
// elements across the radius, is not yet in the range where the order shows).
TEST(DiscUnderUniformLoad, BothWallsConvergeAtSecondOrderFromTheSource) {
    expect_second_order(disc_errors(false, {0.1, 0.05, 0.025}));
}

TEST(DiscUnderUniformLoad, BothWallsConvergeAtSecondOrderFromTheStress) {
    expect_second_order(disc_errors(true, {0.1, 0.05}));
}

}  // namespace
