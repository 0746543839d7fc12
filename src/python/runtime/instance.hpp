// Python instances of the module's classes: a library value behind a borrow counter.
//
// Every instance is an Instance<T>. Reading methods and class-typed arguments take a shared
// borrow for the length of the call; setters and mutating methods take the exclusive one.
// The counter is atomic so the rule holds across threads when a call runs without the
// interpreter lock. A thread-bound value (thread_bound.hpp) is checked before every borrow.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

#include "python/runtime/ref.hpp"
#include "python/runtime/thread_bound.hpp"

namespace kestrane::py {

struct InstanceHeader {
    PyObject ob_base;
    std::atomic<std::int64_t> borrows;  // > 0: shared borrows out; -1: exclusively borrowed
};

template <class T>
struct Instance {
    InstanceHeader header;
    T value;
};

void acquire_shared(InstanceHeader& header);     // RuntimeError "Already mutably borrowed"
void acquire_exclusive(InstanceHeader& header);  // RuntimeError "Already borrowed"
inline void release_shared(InstanceHeader& header) { header.borrows.fetch_sub(1); }
inline void release_exclusive(InstanceHeader& header) { header.borrows.store(0); }

// The type object of the class that holds T; set once when the class is first registered
// and shared by every later reference to it for the life of the process.
template <class T>
inline PyTypeObject* type_of = nullptr;

// The name under which T appears in messages ("QField2D").
template <class T>
inline const char* class_name_of = "";

template <class T>
bool is_instance(PyObject* obj) {
    return type_of<T> != nullptr && PyObject_TypeCheck(obj, type_of<T>);
}

template <class T>
Instance<T>& instance_of(PyObject* obj) {
    return *reinterpret_cast<Instance<T>*>(obj);
}

// A shared borrow of a module-class instance, released on scope exit. Holds a reference
// so the instance outlives the borrow.
template <class T>
class Shared {
public:
    explicit Shared(PyObject* obj) {
        before_borrow(instance_of<T>(obj).value);
        ref_ = Ref::borrowed(obj);
        acquire_shared(instance_of<T>(obj).header);
    }
    Shared(Shared&& other) noexcept = default;
    ~Shared() {
        if (ref_) release_shared(instance_of<T>(ref_.get()).header);
    }
    const T& operator*() const { return instance_of<T>(ref_.get()).value; }
    const T* operator->() const { return &**this; }
    PyObject* object() const { return ref_.get(); }

private:
    Ref ref_;
};

template <class T>
class Exclusive {
public:
    explicit Exclusive(PyObject* obj) : obj_(obj) {
        before_borrow(instance_of<T>(obj).value);
        acquire_exclusive(instance_of<T>(obj).header);
    }
    Exclusive(const Exclusive&) = delete;
    ~Exclusive() { release_exclusive(instance_of<T>(obj_).header); }
    T& operator*() const { return instance_of<T>(obj_).value; }
    T* operator->() const { return &**this; }

private:
    PyObject* obj_;
};

// A new Python instance holding `value`.
template <class T>
PyObject* wrap(T value) {
    PyTypeObject* type = type_of<T>;
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* obj = alloc(type, 0);
    if (obj == nullptr) throw PyError{};
    auto& inst = instance_of<T>(obj);
    new (&inst.header.borrows) std::atomic<std::int64_t>(0);
    new (&inst.value) T(std::move(value));
    return obj;
}

template <class T>
void dealloc_instance(PyObject* obj) {
    PyTypeObject* type = Py_TYPE(obj);
    if (may_destroy(instance_of<T>(obj).value)) instance_of<T>(obj).value.~T();
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_fn(obj);
    Py_DECREF(type);  // heap-type instances own a reference to their type
}

}  // namespace kestrane::py
