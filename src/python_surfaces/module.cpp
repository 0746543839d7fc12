// kestrane_surfaces: active nematics on closed surfaces, beside the kestrane module and built
// on the same binding runtime.
#include "python/runtime/errors.hpp"
#include "python/runtime/pickle.hpp"
#include "python/runtime/released.hpp"
#include "python_surfaces/surfaces.hpp"

namespace kestrane::py {

namespace {

// Refuses the import outside the main interpreter before anything is registered, since the main
// interpreter is the one with ID 0. A null interpreter returns -1 with no message of its own. Once
// past this check, guarded turns any error thrown while registering into -1, which fails the
// import.
int exec_module(PyObject* module) {
    PyInterpreterState* interpreter = PyInterpreterState_Get();
    if (interpreter == nullptr) return -1;
    if (PyInterpreterState_GetID(interpreter) != 0) {
        PyErr_SetString(PyExc_ImportError,
                        "kestrane_surfaces can only be imported in the main interpreter, not in a sub-interpreter");
        return -1;
    }
    return guarded(-1, [&] {
        register_surface_mesh(module);
        register_surface_run(module);
        register_restore(module);
        watch_interpreter_exit();
        return 0;
    });
}

// Multi-phase initialisation: the only slot runs exec_module on the new module, and the {0,
// nullptr} entry ends the list.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "kestrane_surfaces",
    "Active nematics on closed surfaces: SurfaceMesh and SurfaceRun.", 0, nullptr, module_slots,
    nullptr, nullptr, nullptr,
};

}  // namespace

}  // namespace kestrane::py

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_kestrane_surfaces() {
    return PyModuleDef_Init(&kestrane::py::module_def);
}
