#include "braid/detect_inputs.hpp"

#include <string>

#include "core/error.hpp"

namespace kestrane {

static void require_length(const char* name, std::size_t len, std::size_t cells) {
    if (len >= cells) return;
    internal_failure(std::string(name) + " has " + std::to_string(len) +
                     " entries, fewer than nx * ny = " + std::to_string(cells));
}

std::size_t require_cell_arrays(std::size_t qxx_len, std::size_t qxy_len, std::size_t mask_len,
                                std::uint64_t nx, std::uint64_t ny) {
    const std::size_t cells = checked_mul(nx, ny);
    require_length("qxx", qxx_len, cells);
    require_length("qxy", qxy_len, cells);
    require_length("mask", mask_len, cells);
    return cells;
}

}  // namespace kestrane
