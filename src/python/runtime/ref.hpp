// Owning references and the "a Python error is set" exception. Handlers never touch
// reference counts or the error indicator by hand: a Ref releases on every exit path, and
// a failing C API call becomes a thrown PyError that the call trampoline turns back into
// the pending exception.
#pragma once

#include <string>
#include <utility>

#include "python/runtime/python.hpp"

namespace kestrane::py {

// Thrown when a Python exception is already set.
struct PyError {};

// True on a thread that must no longer touch Python objects: the interpreter has begun to
// exit and this is not the thread running the exit (released.cpp). The interpreter ends such
// a thread when it next asks for the lock, by unwinding its stack from inside whatever call
// into Python it was making, with the lock not held; the references its frames drop on the
// way are left alone, as the process is ending.
bool python_gone_for_this_thread();

class Ref {
public:
    Ref() = default;
    explicit Ref(PyObject* owned) : p_(owned) {}
    static Ref borrowed(PyObject* p) {
        Py_XINCREF(p);
        return Ref(p);
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            drop();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    ~Ref() { drop(); }

    PyObject* get() const { return p_; }
    PyObject* release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    void drop() {
        if (p_ != nullptr && !python_gone_for_this_thread()) Py_DECREF(p_);
    }

    PyObject* p_ = nullptr;
};

// A new reference from the C API, or PyError when it returned NULL.
inline Ref own(PyObject* result) {
    if (result == nullptr) throw PyError{};
    return Ref(result);
}

// Sets a Python exception of `type` and throws PyError.
[[noreturn]] void raise(PyObject* type, const char* message);
[[noreturn]] void raise(PyObject* type, const std::string& message);

}  // namespace kestrane::py
