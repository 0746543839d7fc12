// The Q-tensor solver on meshes from the graded mesher.
#include <gtest/gtest.h>

#include <cmath>

#include "confined/confined_ldg.hpp"
#include "confined_disc.hpp"
#include "core/interrupt.hpp"
#include "mesher/confined_mesh.hpp"
#include "mesher/mesher.hpp"
#include "mesher/plane_curve.hpp"

namespace {

using kestrane::ConfinedConstants;
using kestrane::ConfinedLdg;

kestrane::ConfinedMesh mesh_of(double q, double d, double r, double h) {
    return kestrane::test::mesh_of(q, d, r, h, h / 4);
}

// The solver's anchors are the mesh's own anchoring tensors at the run's s0.
TEST(ConfinedLdgOnMeshes, AnchorsMatchTheMeshAnchoring) {
    const auto mesh = mesh_of(2.0, 0.85, 6.0, 0.5);
    const auto constants = ConfinedConstants::from_lengths(2.0, 0.5, 8.0);
    for (double q_anchor : {1.0, 0.5, -1.0}) {
        const ConfinedLdg ldg(kestrane::test::domain_of(mesh), constants, q_anchor);
        const auto expected = kestrane::anchoring_q(mesh, q_anchor, constants.s0());
        ASSERT_EQ(ldg.anchor().size(), expected.size());
        for (std::size_t k = 0; k < expected.size(); ++k) {
            // The one anchoring formula: the same bits.
            EXPECT_EQ(ldg.anchor()[k][0], expected[k][0]);
            EXPECT_EQ(ldg.anchor()[k][1], expected[k][1]);
        }
    }
}

// Passive relaxation is a gradient flow: in a smooth wall with tangential anchoring (charge
// +1) the free energy of a random start falls step after step.
TEST(ConfinedLdgOnMeshes, RelaxationLowersTheFreeEnergy) {
    const auto mesh = mesh_of(2.0, 0.3, 8.0, 0.6);
    EXPECT_NEAR(kestrane::imposed_charge(mesh, 1.0).charge, 1.0, 1e-12);
    const auto constants = ConfinedConstants::from_lengths(2.0, 0.5, 8.0);
    const ConfinedLdg ldg(kestrane::test::domain_of(mesh), constants, 1.0);
    auto q = ldg.random_field(11);
    double energy = ldg.free_energy(q);
    for (int round = 0; round < 4; ++round) {
        const auto [steps, change] = ldg.relax(q, 1e-5, 5, 0.0);
        EXPECT_EQ(steps, 5u);
        EXPECT_TRUE(std::isfinite(change));
        const double next = ldg.free_energy(q);
        EXPECT_LT(next, energy) << round;
        energy = next;
    }
    for (std::size_t k = 0; k < ldg.n_boundary(); ++k) EXPECT_EQ(q.qxx[k], ldg.anchor()[k][0]);
}

}  // namespace
