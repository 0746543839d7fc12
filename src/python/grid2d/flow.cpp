// stokes_solve.
#include "grid2d/stokes.hpp"
#include "python/grid2d/grid2d.hpp"
#include "python/runtime/classdef.hpp"

namespace kestrane::py {

namespace {

PyObject* stokes(Call& c) {
    auto [q, p] = c.args<Shared<QField2D>, Shared<ActiveNematicParams>>();
    return wrap(stokes_solve(*q, *p));
}

}  // namespace

void register_stokes_solve(PyObject* module) {
    register_function(
        module,
        function<stokes>("stokes_solve", "q, params",
                         "Solve the 2D incompressible Stokes equation for the active velocity field.\n\n"
                         "Returns the velocity field driven by `σ^a = ζ_eff Q` via spectral inversion\n"
                         "of the stream-function biharmonic equation."));
}

}  // namespace kestrane::py
