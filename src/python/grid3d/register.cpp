// The 3D grid family, registered in its fixed order.
#include "python/families.hpp"
#include "python/grid3d/grid3d.hpp"

namespace kestrane::py {

void register_grid3d(PyObject* module) {
    register_params3d(module);
    register_qfield3d(module);
    register_velocity_field3d(module);
    register_scalar_field3d(module);
    register_run3d_classes(module);
    register_bech3d_classes(module);
    register_disclination_classes(module);
    register_run_dry_3d(module);
    register_run_bech_3d(module);
}

}  // namespace kestrane::py
