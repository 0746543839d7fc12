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
            Py_XDECREF(p_);
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    PyObject* get() const { return p_; }
    PyObject* release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }

private:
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
