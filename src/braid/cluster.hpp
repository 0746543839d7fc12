// Eight-neighbour clustering of a signed grid, shared by both defect detectors.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestrane {

// One connected group of same-sign entries: its unweighted centroid in index units
// (x along the first index, y along the second) and the sign it shares.
struct SignCluster {
    double x = 0.0;
    double y = 0.0;
    std::int8_t sign = 0;
};

// A non-zero entry of a signed grid: k = i * ny + j and its sign (-1 or +1).
struct SignedCell {
    std::uint64_t index = 0;
    std::int8_t sign = 0;
};

// The clustering below on a sparse grid: `cells` lists the non-zero entries in increasing
// index order. Defects are few, so the detectors build this list instead of a whole grid of
// signs and visited flags.
std::vector<SignCluster> cluster_cells(std::span<const SignedCell> cells, std::uint64_t nx,
                                       std::uint64_t ny);

// Groups the non-zero entries of `signs` (entry k = i * ny + j holds -1, 0 or +1) into
// clusters of eight-neighbour-connected entries with the sign of the seed. There is no
// wrap-around: a periodic field's clusters split at the seam. Clusters come in the
// row-major order of their seeds; an entry of the other sign stays free to seed its own.
std::vector<SignCluster> cluster_same_sign(std::span<const std::int8_t> signs, std::uint64_t nx,
                                           std::uint64_t ny);

}  // namespace kestrane
