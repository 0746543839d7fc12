/*
 * Keeps a table from way names to restore handlers and builds the (_restore, (way, state)) tuples
 * that __reduce__ returns. add_restorer fills the table while classes register. register_restore
 * then publishes _restore and keeps a reference to it; reduce_value fails until that has happened.
 * _restore looks up the way by name, binds the state tuple to that way's signature with the
 * class's type as self, and runs its handler.
 */
#include "python/runtime/pickle.hpp"

#include <map>

namespace kestrane::py {

namespace {

struct Restorer {
    const Signature* signature;
    Handler handler;
    // A pointer to the type slot, so the type is read when a value is restored rather than when
    // the restorer is recorded.
    PyTypeObject** type;
};

// Filled while the module registers its classes, read by _restore afterwards.
std::map<std::string, Restorer>& restorers() {
    static std::map<std::string, Restorer> table;
    return table;
}

PyObject* restore_function = nullptr;  // kestrane._restore, once registered

PyObject* restore(Call& c) {
    auto [name, state] = c.args<std::string, Ref>();
    auto found = restorers().find(name);
    if (found == restorers().end()) {
        raise(PyExc_ValueError, "no class or constructor named '" + name + "' can be restored");
    }
    if (!PyTuple_Check(state.get())) raise_not_instance(state.get(), "tuple");
    const Restorer& way_back = found->second;
    // The type slot is dereferenced only now, at restore time.
    Call inner(*way_back.signature, reinterpret_cast<PyObject*>(*way_back.type));
    inner.bind(state.get(), nullptr);
    return way_back.handler(inner);
}

}  // namespace

void add_restorer(const char* class_name, const Signature* signature, Handler handler,
                  PyTypeObject** type) {
    // A second registration under the same name replaces the first.
    restorers()[class_name] = {signature, handler, type};
}

PyObject* reduce_value(PyObject* way, PyObject* state) {
    if (restore_function == nullptr) {
        raise(PyExc_TypeError, "cannot pickle: the module is not fully registered");
    }
    return tuple_of(Ref::borrowed(restore_function),
                    Ref(tuple_of(Ref::borrowed(way), Ref::borrowed(state))));
}

PyObject* reduce_value(const char* class_name, PyObject* state) {
    Ref way = own(to_python(std::string(class_name)));
    return reduce_value(way.get(), state);
}

void refuse_to_travel(const char* class_name, const std::string& why) {
    raise(PyExc_TypeError, std::string("cannot pickle '") + class_name + "' object: " + why);
}

PyObject* member_state(const std::vector<double>& values) {
    return array_from(values, {static_cast<Py_ssize_t>(values.size())});
}

void register_restore(PyObject* module) {
    register_function(module, function<restore>(
                                  "_restore", "name, state",
                                  "Rebuild a pickled or copied value of the class `name` from its "
                                  "state tuple (used by __reduce__)."));
    // This reference is never released, so the function outlives every pickle made during the
    // process.
    restore_function = PyObject_GetAttrString(module, "_restore");  // kept for the process
    if (restore_function == nullptr) throw PyError{};
}

}  // namespace kestrane::py
