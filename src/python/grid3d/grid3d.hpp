// Registration routines of the 3D grid family's classes and functions.
#pragma once

#include "python/runtime/python.hpp"

namespace kestrane::py {

void register_params3d(PyObject* module);
void register_qfield3d(PyObject* module);
void register_velocity_field3d(PyObject* module);
void register_scalar_field3d(PyObject* module);

}  // namespace kestrane::py
