// The module entry: multi-phase initialisation, all registration in the execution step.
#include "python/families.hpp"
#include "python/runtime/errors.hpp"
#include "python/runtime/pickle.hpp"
#include "python/runtime/released.hpp"

namespace {

const char module_doc[] =
    "Active nematics simulation library.\n"
    "\n"
    "Quick start\n"
    "-----------\n"
    "  import kestrane, numpy as np\n"
    "  p  = kestrane.ActiveNematicParams.default_test()\n"
    "  q0 = kestrane.QField2D.random_perturbation(p.nx, p.ny, p.dx, 0.001, 42)\n"
    "  q, stats = kestrane.run_dry_active_nematic(q0, p, 5000, 100)\n"
    "  S = np.array(q.order_param()).reshape(p.nx, p.ny)\n";

int exec_module(PyObject* module) {
    if (!PyModule_Check(module)) {
        PyErr_SetString(PyExc_TypeError, "kestrane's execution step needs a module object");
        return -1;
    }
    // The runtime keeps the types it creates, and NumPy's API table, for the life of the
    // process, and NumPy itself does not run in sub-interpreters: a second interpreter is
    // refused here, so no interpreter ever sees another's objects.
    PyInterpreterState* interpreter = PyInterpreterState_Get();
    if (interpreter == nullptr) return -1;
    if (PyInterpreterState_GetID(interpreter) != 0) {
        PyErr_SetString(PyExc_ImportError,
                        "kestrane can only be imported in the main interpreter, not in a "
                        "sub-interpreter");
        return -1;
    }
    return kestrane::py::guarded(-1, [&] {
        if (PyModule_AddStringConstant(module, "__version__", KESTRANE_VERSION) != 0) {
            throw kestrane::py::PyError{};
        }
        kestrane::py::register_simd_builds(module);
        kestrane::py::register_grid2d(module);
        kestrane::py::register_grid3d(module);
        kestrane::py::register_braid(module);
        kestrane::py::register_confined(module);
        kestrane::py::register_restore(module);
        kestrane::py::watch_interpreter_exit();
        return 0;
    });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "kestrane", module_doc, 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_kestrane() {
    return PyModuleDef_Init(&module_def);
}
