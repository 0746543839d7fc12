// Every build of the 2D flow loops that this processor runs gives the bits of the portable
// one: the Euler update of the hydrodynamic step and the two mode loops of the Stokes solve.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/field2d.hpp"
#include "core/params2d.hpp"
#include "grid2d/flow_rows.hpp"
#include "grid2d/flow_terms.hpp"
#include "grid2d/stokes.hpp"
#include "same_bits.hpp"

namespace {

using kestrane::ActiveNematicParams;
using kestrane::QField2D;
using kestrane::VelocityField2D;
namespace flow = kestrane::flow;

// Collects the wide builds this processor can run, the AVX2 one before the AVX-512 one; a null
// pointer from either accessor leaves that build out, so the list can be empty and the tests then
// check nothing beyond the portable build. TheWidestIsChosen relies on this order.
std::vector<const flow::FlowKernels*> wide_kernels() {
    std::vector<const flow::FlowKernels*> out;
    if (const auto* k = flow::avx2_kernels()) out.push_back(k);
    if (const auto* k = flow::avx512_kernels()) out.push_back(k);
    return out;
}

// Fills every value of any field type with a values vector of doubles, using uniform draws in
// [-amplitude, amplitude) from a seeded 64-bit Mersenne twister, so every build sees the same
// inputs on every run.
template <class Field>
void fill(Field& f, unsigned seed, double amplitude) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(-amplitude, amplitude);
    for (double& v : f.values) v = u(gen);
}

using kestrane::testing::same_bits;

// Row lengths round every vector width, the wrap-round columns and the self-mirrored modes.
const std::vector<std::array<std::uint64_t, 2>> kGrids = {
    {1, 1}, {2, 1}, {1, 2}, {3, 3}, {2, 5}, {3, 6}, {4, 7}, {2, 9}, {3, 10}, {5, 11},
    {2, 13}, {3, 16}, {4, 17}, {2, 18}, {3, 33}};

// Two components per vertex, all zero until filled.
VelocityField2D flow_field(std::uint64_t nx, std::uint64_t ny, double dx) {
    return VelocityField2D{nx, ny, dx, std::vector<double>(2 * nx * ny)};
}

std::string grid_name(const std::array<std::uint64_t, 2>& g) {
    return std::to_string(g[0]) + "x" + std::to_string(g[1]);
}

// Spacings whose divisions become multiplications (powers of two) and ones that stay divisions.
constexpr double kSpacings[] = {1.0, 0.5, 0.7};

// Lists the builds that ran as a test property, so a report shows when only the portable one was
// checked. For each grid and spacing, the portable result is the reference, and every wide build
// writes into the same reused output field.
TEST(FlowKernels, EulerUpdateGivesThePortableBitsInEveryBuild) {
    const auto kernels = wide_kernels();
    std::string ran = "portable";
    for (const auto* k : kernels) ran += std::string(", ") + k->name;
    RecordProperty("kernels", ran);
    auto p = ActiveNematicParams::default_test();
    p.lambda_ = 0.3;
    for (const auto& g : kGrids) {
        for (double dx : kSpacings) {
            auto q = QField2D::zeros(g[0], g[1], dx);
            auto u = flow_field(g[0], g[1], dx);
            // Seed from the grid, e.g. 3x6 gives 6 * 3 + 3 = 21, so each grid has its own inputs.
            fill(q, static_cast<unsigned>(g[1] * 3 + g[0]), 0.4);
            // Both signs of every flow component, so that both upwind branches are taken.
            fill(u, static_cast<unsigned>(g[1] + 17), 0.8);
            QField2D reference, out;
            kestrane::hydro_euler_update(q, u, p, reference, flow::portable_kernels());
            for (const auto* k : kernels) {
                kestrane::hydro_euler_update(q, u, p, out, *k);
                EXPECT_TRUE(same_bits(out.values, reference.values))
                    << k->name << " on " << grid_name(g) << ", dx " << dx;
            }
        }
    }
}

// One solver per grid serves the portable solve and then every wide build, so any state it keeps
// between solves must not change the bits either.
TEST(FlowKernels, StokesSolveGivesThePortableBitsInEveryBuild) {
    const auto kernels = wide_kernels();
    auto p = ActiveNematicParams::default_test();
    p.eta = 0.8;
    for (const auto& g : kGrids) {
        for (double dx : kSpacings) {
            auto q = QField2D::zeros(g[0], g[1], dx);
            fill(q, static_cast<unsigned>(g[0] * 7 + g[1]), 0.4);
            kestrane::StokesSolver solver(g[0], g[1]);
            VelocityField2D reference, u;
            solver.solve(q, p, reference, flow::portable_kernels());
            for (const auto* k : kernels) {
                solver.solve(q, p, u, *k);
                EXPECT_TRUE(same_bits(u.values, reference.values))
                    << k->name << " on " << grid_name(g) << ", dx " << dx;
            }
        }
    }
}

// The grid is 4x19, so it has 76 vertices; vertices 23, 40, 9 and 60 lie inside it, and the "+ 1"
// puts the value in the second component. Results are compared with same_bits rather than ==,
// under which a NaN never equals itself.
TEST(FlowKernels, NonFiniteValuesGoThroughEveryBuildAlike) {
    auto p = ActiveNematicParams::default_test();
    auto q = QField2D::zeros(4, 19, 1.0);
    auto u = flow_field(4, 19, 1.0);
    fill(q, 3, 0.4);
    fill(u, 4, 0.8);
    q.values[2 * 23] = std::numeric_limits<double>::infinity();
    q.values[2 * 40 + 1] = std::numeric_limits<double>::quiet_NaN();
    u.values[2 * 9] = -std::numeric_limits<double>::infinity();
    u.values[2 * 60 + 1] = std::numeric_limits<double>::quiet_NaN();
    QField2D reference, out;
    kestrane::hydro_euler_update(q, u, p, reference, flow::portable_kernels());
    kestrane::StokesSolver solver(4, 19);
    VelocityField2D flow_reference, flow_out;
    solver.solve(q, p, flow_reference, flow::portable_kernels());
    for (const auto* k : wide_kernels()) {
        kestrane::hydro_euler_update(q, u, p, out, *k);
        EXPECT_TRUE(same_bits(out.values, reference.values)) << k->name;
        solver.solve(q, p, flow_out, *k);
        EXPECT_TRUE(same_bits(flow_out.values, flow_reference.values)) << k->name;
    }
}

// With no wide build the choice must be the portable one; otherwise it must be the last entry of
// wide_kernels, i.e. AVX-512 when present.
TEST(FlowKernels, TheWidestIsChosen) {
    const auto kernels = wide_kernels();
    const flow::FlowKernels& chosen = flow::widest_kernels();
    EXPECT_EQ(&chosen, kernels.empty() ? &flow::portable_kernels() : kernels.back());
}

}  // namespace
