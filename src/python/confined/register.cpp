// The confined family, registered in its fixed order.
#include "python/confined/confined.hpp"
#include "python/families.hpp"

namespace kestrane::py {

void register_confined(PyObject* module) {
    register_plane_curve(module);
    register_confined_mesh(module);
    register_confined_run(module);
}

}  // namespace kestrane::py
