/*
 * Checks that each per-cell array handed to a grid detector covers nx * ny entries and returns
 * that count, reporting a short array through internal_failure.
 */
#include "braid/detect_inputs.hpp"

#include <string>

#include "core/error.hpp"

namespace kestrane {

static void require_length(const char* name, std::size_t len, std::size_t cells) {
    // An array longer than the grid passes; only a shorter one fails.
    if (len >= cells) return;
    internal_failure(std::string(name) + " has " + std::to_string(len) +
                     " entries, fewer than nx * ny = " + std::to_string(cells));
}

std::size_t require_cell_arrays(std::size_t qxx_len, std::size_t qxy_len, std::size_t mask_len,
                                std::uint64_t nx, std::uint64_t ny) {
    std::size_t cells;
    if (__builtin_mul_overflow(nx, ny, &cells)) {
        // No array can hold that many entries, so the first one is short.
        internal_failure("qxx has " + std::to_string(qxx_len) + " entries, fewer than nx * ny = " +
                         std::to_string(nx) + " * " + std::to_string(ny));
    }
    // Checked in the order qxx, qxy, mask, so the message names the first array that falls short.
    require_length("qxx", qxx_len, cells);
    require_length("qxy", qxy_len, cells);
    require_length("mask", mask_len, cells);
    return cells;
}

}  // namespace kestrane
