// Pickling and copying of the module's value classes.
//
// A class that travels names two things: a state function, which gives an instance's values
// as a tuple of plain Python objects (numbers, text, NumPy arrays), and a restore handler,
// which builds a new instance from that tuple, bound and converted like any call. Where a
// public constructor takes exactly the state, it is the restore handler.
//
// `__reduce__` returns (kestrane._restore, (way, state)), the way being the class name, or
// "Class.constructor" for a class with several ways back. Most classes are shown without a
// module, so pickle could not find them, nor their static constructors, by name: the one
// private module function `_restore` finds the restore handler instead.
// copy.copy and copy.deepcopy go through the same path, so a copy never shares storage.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "python/runtime/classdef.hpp"

namespace kestrane::py {

// Records the class's way back: `_restore(name, state)` binds `state` to `signature` and runs
// `handler` with the class's type as the call's self.
void add_restorer(const char* class_name, const Signature* signature, Handler handler,
                  PyTypeObject** type);

PyObject* reduce_value(const char* class_name, PyObject* state);
PyObject* reduce_value(PyObject* way, PyObject* state);

template <class T, PyObject* (*State)(PyObject* self, const T& value)>
PyObject* reduce_method(PyObject* self, PyObject*) {
    return guarded<PyObject*>(nullptr, [&] {
        Ref state;
        {
            Shared<T> value(self);
            state = own(State(self, *value));
        }
        return reduce_value(class_name_of<T>, state.get());
    });
}

template <class T, PyObject* (*State)(PyObject*, const T&)>
PyMethodDef reduce_entry() {
    return {"__reduce__", reinterpret_cast<PyCFunction>(&reduce_method<T, State>), METH_NOARGS,
            "__reduce__($self, /)\n--\n\nPickle support: the values of this object."};
}

// The class travels through `Restore`, a public constructor whose table entry (and so its
// signature) is already made.
template <class T, PyObject* (*State)(PyObject*, const T&), Handler Restore>
void travels_by(ClassSpec& spec) {
    spec.methods.push_back(reduce_entry<T, State>());
    add_restorer(class_name_of<T>, &signature_of<Restore>, Restore, &type_of<T>);
}

// The class travels through a private restore handler taking `params`.
template <class T, PyObject* (*State)(PyObject*, const T&), Handler Restore>
void travels_privately(ClassSpec& spec, const char* params) {
    signature_of<Restore> = make_signature(std::string(class_name_of<T>) + "._restore", params);
    travels_by<T, State, Restore>(spec);
}

// ---- classes with several constructors ----

// Names `H`, a public constructor of the class holding T, as a way back under `way`
// ("PlaneCurve.epitrochoid").
template <class T, Handler H>
void restorable_by(const char* way) {
    add_restorer(way, &signature_of<H>, H, &type_of<T>);
}

// `State` returns (way, state): the way back named by restorable_by and its arguments.
template <class T, PyObject* (*State)(PyObject*, const T&)>
PyObject* reduce_one_of(PyObject* self, PyObject*) {
    return guarded<PyObject*>(nullptr, [&] {
        Ref way_and_state;
        {
            Shared<T> value(self);
            way_and_state = own(State(self, *value));
        }
        return reduce_value(PyTuple_GetItem(way_and_state.get(), 0),
                            PyTuple_GetItem(way_and_state.get(), 1));
    });
}

template <class T, PyObject* (*State)(PyObject*, const T&)>
void travels_one_of(ClassSpec& spec) {
    spec.methods.push_back({"__reduce__", reinterpret_cast<PyCFunction>(&reduce_one_of<T, State>),
                            METH_NOARGS,
                            "__reduce__($self, /)\n--\n\nPickle support: the values of this object."});
}

// Raises TypeError "cannot pickle '{class}' object: {why}".
[[noreturn]] void refuse_to_travel(const char* class_name, const std::string& why);

template <class T>
inline std::string travel_refusal;

template <class T>
PyObject* refusing_reduce(PyObject*, PyObject*) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        refuse_to_travel(class_name_of<T>, travel_refusal<T>);
    });
}

// Instances of the class never travel; pickling or copying one raises TypeError saying why.
template <class T>
void never_travels(ClassSpec& spec, const char* why) {
    travel_refusal<T> = why;
    spec.methods.push_back({"__reduce__", reinterpret_cast<PyCFunction>(&refusing_reduce<T>),
                            METH_NOARGS,
                            "__reduce__($self, /)\n--\n\nRefuses: this object cannot be pickled."});
}

// ---- records whose members travel one by one ----

// How one member travels: numbers, flags and text as themselves; float vectors as NumPy
// arrays (copied); absent optionals as None.
template <class V>
PyObject* member_state(const V& value) {
    return to_python(value);
}
PyObject* member_state(const std::vector<double>& values);
template <class V>
PyObject* member_state(const std::optional<V>& value) {
    return value ? member_state(*value) : none();
}

template <class V>
struct MemberRestore {
    static V get(Call& c, std::size_t i) { return c.get<V>(i); }
};
template <>
struct MemberRestore<std::vector<double>> {
    static std::vector<double> get(Call& c, std::size_t i) {
        return std::move(c.get<Array<1>>(i).in.values);
    }
};
template <class V>
struct MemberRestore<std::optional<V>> {
    static std::optional<V> get(Call& c, std::size_t i) {
        if (PyObject* given = c.bound(i); given == Py_None) return std::nullopt;
        return MemberRestore<V>::get(c, i);
    }
};

// Accepts every record whose members convert.
template <class T>
void any_record(const T&) {}

// The state of a record is its members in the order listed; restoring assigns them in that
// order to a default record, then `Check` raises if the members contradict each other as no
// record the library makes can. The list reads as the table of what travels.
template <class T, void (*Check)(const T&), auto... M>
struct Members {
    static PyObject* state(PyObject*, const T& value) {
        return tuple_of(Ref(member_state(value.*M))...);
    }
    static PyObject* restore(Call& c) {
        T value{};
        std::size_t i = 0;
        (assign<M>(value, c, i++), ...);
        Check(value);
        return wrap(std::move(value));
    }

private:
    template <auto Member>
    static void assign(T& value, Call& c, std::size_t i) {
        using V = std::remove_cvref_t<decltype(value.*Member)>;
        value.*Member = MemberRestore<V>::get(c, i);
    }
};

template <class T, auto... M>
void travels_as_members(ClassSpec& spec, const char* params) {
    using Table = Members<T, &any_record<T>, M...>;
    travels_privately<T, &Table::state, &Table::restore>(spec, params);
}

// The same for a record whose members must agree: `Check` raises ValueError when they do not.
template <class T, void (*Check)(const T&), auto... M>
void travels_as_checked_members(ClassSpec& spec, const char* params) {
    using Table = Members<T, Check, M...>;
    travels_privately<T, &Table::state, &Table::restore>(spec, params);
}

// Registers kestrane._restore.
void register_restore(PyObject* module);

}  // namespace kestrane::py
