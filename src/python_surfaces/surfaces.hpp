// The bindings of kestrane_surfaces: the closed surface mesh and the run on it.
#pragma once

#include "python/runtime/python.hpp"
#include "surface/surface_mesh.hpp"

namespace kestrane::py {

void register_surface_mesh(PyObject* module);
void register_surface_run(PyObject* module);

// The (n, 3) positions of a list of points.
PyObject* points_array(const std::vector<Point3>& points);

}  // namespace kestrane::py
