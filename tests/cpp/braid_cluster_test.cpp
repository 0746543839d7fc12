/*
 * Checks cluster_same_sign on grids drawn as text. The cases cover eight-neighbour joining,
 * splitting by an opposite sign, no wrapping at either edge, row-major seed order and unweighted
 * centroids.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "braid/cluster.hpp"

namespace kestrane {
namespace {

// A sign grid drawn row by row: row = first index i, column = second index j.
struct Drawn {
    std::vector<std::int8_t> signs;
    std::uint64_t nx = 0;
    std::uint64_t ny = 0;
};

Drawn draw(const std::vector<std::string>& rows) {
    Drawn d;
    // nx counts rows and ny the first row's length. Every row is taken to have that length.
    d.nx = rows.size();
    d.ny = rows.empty() ? 0 : rows[0].size();
    for (const std::string& row : rows) {
        // Any character other than '+' or '-' marks a zero cell.
        for (char c : row) d.signs.push_back(c == '+' ? 1 : (c == '-' ? -1 : 0));
    }
    return d;
}

struct ClusterCase {
    const char* name;
    std::vector<std::string> rows;
    std::vector<SignCluster> expected;
};

TEST(BraidCluster, GroupsEightNeighboursOfTheSeedSignInSeedOrder) {
    // Worked case "a later seed": the '+' at (0,0) has only a '.' on its diagonal, so it stands
    // alone. The '-' cells (0,1) and (1,0) touch diagonally, giving a centroid of (0.5, 0.5). The
    // '+' cells (1,2), (2,0), (2,1) and (2,2) give (7/4, 5/4) = (1.75, 1.25).
    const std::vector<ClusterCase> cases = {
        {"nothing", {"...", "..."}, {}},
        {"diagonal chain is one cluster", {"+..", ".+.", "..+"}, {{1.0, 1.0, 1}}},
        {"crossed diagonals of opposite signs",
         {"+-", "-+"},
         {{0.5, 0.5, 1}, {0.5, 0.5, -1}}},
        {"opposite sign between same signs splits", {"+-+"}, {{0, 0, 1}, {0, 1, -1}, {0, 2, 1}}},
        {"no wrap along the second index", {"+..+"}, {{0, 0, 1}, {0, 3, 1}}},
        {"no wrap along the first index", {"-", ".", "-"}, {{0, 0, -1}, {2, 0, -1}}},
        {"seeds taken in row-major order", {".-", "+."}, {{0, 1, -1}, {1, 0, 1}}},
        {"unweighted centroid of a U", {"+.+", "+++"}, {{0.6, 1.0, 1}}},
        {"a later seed of the first sign starts a new cluster",
         {"+-.", "-.+", "+++"},
         {{0, 0, 1}, {0.5, 0.5, -1}, {1.75, 1.25, 1}}},
    };
    for (const ClusterCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Drawn d = draw(c.rows);
        const std::vector<SignCluster> got = cluster_same_sign(d.signs, d.nx, d.ny);
        // ASSERT ends the case before the loop could index past got.
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_DOUBLE_EQ(got[k].x, c.expected[k].x) << "cluster " << k;
            EXPECT_DOUBLE_EQ(got[k].y, c.expected[k].y) << "cluster " << k;
            EXPECT_EQ(got[k].sign, c.expected[k].sign) << "cluster " << k;
        }
    }
}

}  // namespace
}  // namespace kestrane
