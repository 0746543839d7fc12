// The braid family, registered in its fixed order.
#include "python/families.hpp"

namespace kestrane::py {

void register_braid(PyObject*) {}

}  // namespace kestrane::py
