// The per-cell arguments of the grid defect detectors: flat sequences in row-major order, as
// they always were, or NumPy arrays of shape (nx, ny), the shape the 2D fields hand out.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "python/runtime/call.hpp"
#include "python/runtime/convert.hpp"

namespace kestrane::py {

// A float argument (qxx, qxy). A flat float64 array is kept and read late (see VectorIn); a
// 2-D array, or one of another real dtype, is copied into a private flat float64 array.
struct CellFloats {
    FloatVector flat;
    std::optional<std::array<std::int64_t, 2>> grid;  // the shape it came in, when 2-D
};

// A mask argument: a sequence of bools, or a bool array, flat or (nx, ny).
struct CellMask {
    BoolVector flat;
    std::optional<std::array<std::int64_t, 2>> grid;
};

// Conversions, with TypeError (wrong dtype or element type) or ValueError (wrong number of
// dimensions) naming `name`, what it must be and what it was.
CellFloats cell_floats(PyObject* obj, const char* name);
CellMask cell_mask(PyObject* obj, const char* name);

// ValueError unless a 2-D argument has the shape (nx, ny); a flat one keeps the rules of
// the flat form (entries beyond nx * ny ignored, too few an internal failure).
void check_grid(const std::optional<std::array<std::int64_t, 2>>& grid, const char* name,
                std::uint64_t nx, std::uint64_t ny);

}  // namespace kestrane::py
