#include "python/runtime/classdef.hpp"

#include <cstring>

namespace kestrane::py {

namespace {

template <class Item>
Item* kept_array(std::vector<Item> items) {
    // Terminated by a zeroed entry, owned for the life of the process like the type itself.
    items.push_back(Item{});
    auto* out = new Item[items.size()];
    std::copy(items.begin(), items.end(), out);
    return out;
}

}  // namespace

PyTypeObject* create_type(ClassSpec spec, const char* module_name, std::size_t basic_size,
                          destructor dealloc) {
    // The type's dotted name gives its __module__: documentation tools, pickle (for the class
    // itself) and reprs find the class where it is registered.
    std::string full_name = spec.name;
    if (std::strchr(spec.name, '.') == nullptr) full_name = std::string(module_name) + "." + spec.name;
    const char* short_name = std::strrchr(full_name.c_str(), '.') + 1;
    std::string doc = spec.doc;
    if (!spec.constructor_params.empty()) doc = signed_doc(short_name, spec.constructor_params, spec.doc);

    std::vector<PyType_Slot> slots = spec.slots;
    slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(dealloc)});
    slots.push_back({Py_tp_doc, const_cast<char*>(keep(doc))});
    if (!spec.methods.empty()) slots.push_back({Py_tp_methods, kept_array(spec.methods)});
    slots.push_back({Py_tp_getset, kept_array(spec.properties)});

    unsigned flags = Py_TPFLAGS_DEFAULT;
    bool constructible = false;
    for (const PyType_Slot& slot : spec.slots) constructible = constructible || slot.slot == Py_tp_new;
    if (!constructible) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;

    auto* type_spec = new PyType_Spec{keep(full_name), static_cast<int>(basic_size), 0, flags,
                                      kept_array(slots)};
    PyObject* type = PyType_FromSpec(type_spec);
    if (type == nullptr) throw PyError{};
    return reinterpret_cast<PyTypeObject*>(type);
}

void add_to_module(PyObject* module, const char* name, PyObject* object) {
    if (PyModule_AddObjectRef(module, name, object) < 0) throw PyError{};
}

void register_function(PyObject* module, const PyMethodDef& def) {
    auto* kept = new PyMethodDef(def);  // the function object points at its definition
    Ref name = own(PyModule_GetNameObject(module));
    Ref function = own(PyCFunction_NewEx(kept, module, name.get()));
    add_to_module(module, def.ml_name, function.get());
}

}  // namespace kestrane::py
