// Reading the header of a NumPy .npy file (format versions 1.0 to 3.0): what a run needs to
// know before it reads a field's values from the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace kestrane::mpi3d {

struct NpyHeader {
    std::string descr;  // '<f8' for little-endian doubles
    bool fortran_order = false;
    std::vector<std::uint64_t> shape;
    std::uint64_t data_offset = 0;  // where the values start: the length of the header block
};

// Enough of the file's first bytes to know the header block's length.
inline constexpr std::size_t kNpyPreamble = 12;

// The length of the whole header block (preamble and dict) from the file's first bytes (up to
// kNpyPreamble of them), or why they do not start a .npy file (a phrase
// following the file's name).
Result<std::uint64_t, std::string> npy_header_length(std::string_view first);

// The header from the whole header block, or why it is not a valid one (likewise).
Result<NpyHeader, std::string> parse_npy_header(std::string_view block);

// "(7, 6, 5, 5)", as NumPy shows a shape.
std::string shape_text(const std::vector<std::uint64_t>& shape);

}  // namespace kestrane::mpi3d
