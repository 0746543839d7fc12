// Length checks shared by the grid defect detectors.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrane {

// Returns nx * ny, after checking that each per-cell array covers every cell; a short
// array is an internal failure naming the array and both lengths.
std::size_t require_cell_arrays(std::size_t qxx_len, std::size_t qxy_len, std::size_t mask_len,
                                std::uint64_t nx, std::uint64_t ny);

}  // namespace kestrane
