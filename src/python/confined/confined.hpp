// The confined family's bindings: the wall curve, the mesh and the mesher.
#pragma once

#include <memory>

#include "mesher/plane_curve.hpp"
#include "python/runtime/python.hpp"

namespace kestrane::py {

void register_plane_curve(PyObject* module);

// A new PlaneCurve object around `curve` (a mesh's wall), labelled as the constructor that
// makes such a curve would label it.
PyObject* plane_curve_of(const std::shared_ptr<const Curve>& curve);
void register_confined_mesh(PyObject* module);
void register_confined_run(PyObject* module);

}  // namespace kestrane::py
