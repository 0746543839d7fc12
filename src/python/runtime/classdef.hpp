// Class definitions as tables: methods, properties and slots, turned into a heap type once
// per process and set as a module attribute.
#pragma once

#include <string>
#include <vector>

#include "python/runtime/call.hpp"

namespace kestrane::py {

// A method of a thread-bound class checks the calling thread before it converts anything.
template <class T, Handler H>
PyObject* owner_first(Call& call) {
    before_borrow(instance_of<T>(call.self()).value);
    return H(call);
}

template <class T, Handler H>
PyMethodDef method(const char* name, const char* params, const char* doc) {
    if constexpr (is_thread_bound<T>) {
        return entry<&owner_first<T, H>>(Binding::Method, class_name_of<T>, name, params, doc);
    } else {
        return entry<H>(Binding::Method, class_name_of<T>, name, params, doc);
    }
}

template <class T, Handler H>
PyMethodDef static_method(const char* name, const char* params, const char* doc) {
    return entry<H>(Binding::Static, class_name_of<T>, name, params, doc);
}

// Read-only property from `PyObject* get(const T&)`.
template <class T, PyObject* (*Get)(const T&)>
PyObject* property_get(PyObject* self, void*) {
    return guarded<PyObject*>(nullptr, [&] {
        Shared<T> value(self);
        return Get(*value);
    });
}

// Setter from `void set(PyObject* self, PyObject* value)`: converts, then borrows
// exclusively. Deleting raises AttributeError.
template <void (*Set)(PyObject*, PyObject*)>
int property_set(PyObject* self, PyObject* value, void*) {
    if (value == nullptr) {
        PyErr_SetString(PyExc_AttributeError, "property has no deleter");
        return -1;
    }
    return guarded<int>(-1, [&] {
        Set(self, value);
        return 0;
    });
}

template <class T, PyObject* (*Get)(const T&)>
PyGetSetDef getter(const char* name, const char* doc = nullptr) {
    return {name, &property_get<T, Get>, nullptr, doc, nullptr};
}

template <class T, PyObject* (*Get)(const T&), void (*Set)(PyObject*, PyObject*)>
PyGetSetDef property(const char* name, const char* doc = nullptr) {
    return {name, &property_get<T, Get>, &property_set<Set>, doc, nullptr};
}

// A plain field read as a property: field<&QField2D::nx>("nx").
template <auto Member>
struct FieldOf;
template <class T, class V, V T::*Member>
struct FieldOf<Member> {
    static PyObject* get(const T& value) { return to_python(value.*Member); }
    using Owner = T;
};

template <auto Member>
PyGetSetDef field(const char* name, const char* doc = nullptr) {
    using F = FieldOf<Member>;
    return getter<typename F::Owner, &F::get>(name, doc);
}

// A plain field read and written as a property: writable<&ActiveNematicParams::dt>("dt").
// The setter converts the value and stores it without validating; checks belong to the
// value's own validation.
template <auto Member>
void store_field(PyObject* self, PyObject* value) {
    using T = typename FieldOf<Member>::Owner;
    using V = std::remove_reference_t<decltype(std::declval<T&>().*Member)>;
    V converted = convert_arg<V>(value, "v");
    Exclusive<T> target(self);
    (*target).*Member = converted;
}

template <auto Member>
PyGetSetDef writable(const char* name, const char* doc = nullptr) {
    using F = FieldOf<Member>;
    return property<typename F::Owner, &F::get, &store_field<Member>>(name, doc);
}

// A method without arguments returning a quantity the value derives: derived<T, &T::a_eff>.
template <class T, double (T::*Quantity)() const>
PyObject* derived(Call& c) {
    return to_python((*Shared<T>(c.self()).*Quantity)());
}

template <class T, std::string (*Repr)(const T&)>
PyObject* repr_slot(PyObject* self) {
    return guarded<PyObject*>(nullptr, [&] {
        Shared<T> value(self);
        return to_python(Repr(*value));
    });
}

template <class T, std::size_t (*Len)(const T&)>
Py_ssize_t len_slot(PyObject* self) {
    return guarded<Py_ssize_t>(-1, [&] {
        Shared<T> value(self);
        return static_cast<Py_ssize_t>(Len(*value));
    });
}

struct ClassSpec {
    // "QField2D": the class then belongs to the module that registers it
    // ("kestrane.QField2D"); a dotted name gives the module explicitly.
    const char* name;
    const char* doc;
    std::vector<PyMethodDef> methods;
    std::vector<PyGetSetDef> properties;
    std::vector<PyType_Slot> slots;  // repr, len, comparison, constructor, ...
    std::string constructor_params;  // signature line of the constructor, if any
};

// Creates the heap type for the value type behind `spec` (given its deallocator and
// instance size), named within `module_name` unless the spec's name is dotted.
PyTypeObject* create_type(ClassSpec spec, const char* module_name, std::size_t basic_size,
                          destructor dealloc);

void add_to_module(PyObject* module, const char* name, PyObject* object);

template <class T>
void register_class(PyObject* module, const char* name, ClassSpec (*describe)()) {
    if (type_of<T> == nullptr) {
        class_name_of<T> = name;
        const char* module_name = PyModule_GetName(module);
        if (module_name == nullptr) throw PyError{};
        type_of<T> = create_type(describe(), module_name, sizeof(Instance<T>), &dealloc_instance<T>);
    }
    add_to_module(module, name, reinterpret_cast<PyObject*>(type_of<T>));
}

template <class T, Handler H>
PyType_Slot constructor(ClassSpec& spec, const char* params) {
    signature_of<H> = make_signature(std::string(class_name_of<T>) + ".__new__", params);
    spec.constructor_params = params;
    return {Py_tp_new, reinterpret_cast<void*>(&tp_new<H>)};
}

void register_function(PyObject* module, const PyMethodDef& def);

}  // namespace kestrane::py
