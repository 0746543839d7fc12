// The 2D grid family, registered in its fixed order.
#include "python/families.hpp"
#include "python/grid2d/grid2d.hpp"

namespace kestrane::py {

// Registers fourteen entries in a fixed order: the parameter set and the three field classes
// first, then the three record classes, and then the functions.
void register_grid2d(PyObject* module) {
    register_params2d(module);
    register_qfield2d(module);
    register_scalar_field2d(module);
    register_velocity_field2d(module);
    register_snapstats(module);
    register_bechstats(module);
    register_defectinfo(module);
    register_run_dry(module);
    register_run_hydro(module);
    register_run_bech(module);
    register_stokes_solve(module);
    register_k0_convolution(module);
    register_scan_defects(module);
    register_ch_step_etd(module);
}

}  // namespace kestrane::py
