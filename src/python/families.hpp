// Each family registers its classes and functions in its own routine; the module's
// execution step calls them in a fixed order.
#pragma once

#include "python/runtime/python.hpp"

namespace kestrane::py {

void register_grid2d(PyObject* module);
void register_grid3d(PyObject* module);
void register_braid(PyObject* module);
void register_confined(PyObject* module);
// kestrane._simd_builds; refuses an unknown KESTRANE_SIMD first.
void register_simd_builds(PyObject* module);

}  // namespace kestrane::py
