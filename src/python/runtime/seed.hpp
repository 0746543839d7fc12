// The `seed` keyword of the grid runs: None, or an integer that keys the run's noise.
#pragma once

#include <cstdint>
#include <optional>

#include "python/runtime/convert.hpp"

namespace kestrane::py {

struct SeedArg {
    std::optional<std::uint64_t> value;  // empty for None
};

// None, or an int (or an object with __index__) from 0 to 2^64 - 1. A float or a bool is
// refused with TypeError (neither is a seed anyone means), a negative or larger integer with
// ValueError naming the range.
template <>
struct Converter<SeedArg> {
    static SeedArg convert(PyObject* obj);
};

// The docstring paragraph of a `seed` keyword.
extern const char seed_doc[];

}  // namespace kestrane::py
