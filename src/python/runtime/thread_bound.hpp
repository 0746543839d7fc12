// Values bound to the thread that created them. Every borrow of such an instance, shared or
// exclusive, first compares the calling thread with the owner (and a method does so before
// it converts any argument), so no member can forget the rule; an instance released on
// another thread reports the drop as an unraisable error and leaks its contents, which the
// owning thread's code may still be using.
#pragma once

#include <string>
#include <thread>
#include <utility>

#include "core/error.hpp"
#include "python/runtime/python.hpp"

namespace kestrane::py {

template <class T>
struct ThreadBound {
    explicit ThreadBound(T bound) : value(std::move(bound)) {}

    std::thread::id owner = std::this_thread::get_id();
    T value;
};

// The path a thread-bound class names itself by in its messages.
template <class T>
inline const char* bound_type_path = "";

template <class T>
inline constexpr bool is_thread_bound = false;
template <class T>
inline constexpr bool is_thread_bound<ThreadBound<T>> = true;

// Runs before any borrow: only a thread-bound value has anything to check.
template <class T>
void before_borrow(const T&) {}

template <class T>
void before_borrow(const ThreadBound<T>& bound) {
    if (bound.owner != std::this_thread::get_id())
        internal_failure(std::string(bound_type_path<T>) + " is unsendable, but sent to another thread");
}

// Whether deallocation may destroy the value; a thread-bound value dropped on another
// thread is reported instead.
template <class T>
bool may_destroy(const T&) {
    return true;
}

template <class T>
bool may_destroy(const ThreadBound<T>& bound) {
    if (bound.owner == std::this_thread::get_id()) return true;
    PyObject *kind = nullptr, *value = nullptr, *trace = nullptr;
    PyErr_Fetch(&kind, &value, &trace);
    PyErr_SetString(PyExc_RuntimeError,
                    (std::string(bound_type_path<T>) + " is unsendable, but is being dropped on another thread").c_str());
    PyErr_WriteUnraisable(nullptr);
    PyErr_Restore(kind, value, trace);
    return false;
}

}  // namespace kestrane::py
