// The confined family's bindings: the wall curve, the mesh and the mesher.
#pragma once

#include "python/runtime/python.hpp"

namespace kestrane::py {

void register_plane_curve(PyObject* module);
void register_confined_mesh(PyObject* module);
void register_confined_run(PyObject* module);

}  // namespace kestrane::py
