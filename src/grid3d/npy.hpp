// NumPy .npy files (format version 1.0) of little-endian doubles.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace kestrane::grid3d {

// The header block: magic, version, length, the dict text padded with spaces and a newline
// so that the block is a multiple of 64 bytes long.
std::string npy_header(const std::array<std::uint64_t, 4>& shape);
// The same for a shape of any length (the 2D runs' fields have two or three dimensions).
std::string npy_header_of_rank(const std::vector<std::uint64_t>& shape);

// Creates or truncates `path` and writes the header and the values in order. Returns the I/O
// error when the file cannot be created or written; a partly written file stays as it is.
std::optional<KestraneError> write_npy(const std::string& path, const std::vector<double>& values,
                                       const std::array<std::uint64_t, 4>& shape);
std::optional<KestraneError> write_npy_of_rank(const std::string& path,
                                               const std::vector<double>& values,
                                               const std::vector<std::uint64_t>& shape);

}  // namespace kestrane::grid3d
