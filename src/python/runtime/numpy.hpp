// NumPy arrays in and out. NumPy is imported on the first call that needs an array.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "python/runtime/ref.hpp"

namespace kestrane::py {

// A float64 array read from Python: values copied in C order, whatever the strides.
struct ArrayIn {
    std::vector<double> values;
    std::vector<Py_ssize_t> shape;
    bool contiguous = true;  // C-contiguous in the caller's object
};

// Reads a NumPy array of exactly `ndim` dimensions and native float64 dtype (subclasses and
// any strides accepted, no casting). Otherwise a TypeError: "'{type}' object is not an
// instance of 'ndarray'" for an object that is not an array, and for an array of another
// dtype or dimension count one that names both what was expected and what was given,
// "expected a float64 array of shape (n, 2), got an array of dtype float32 and shape (64, 64, 2)".
// `columns`, when not 0, is the length of the last dimension the caller goes on to require
// (it is not checked here: only named).
ArrayIn read_array(PyObject* obj, int ndim, Py_ssize_t columns = 0);

// The same after numpy.asarray(obj, dtype=float64) for anything that is not already such an
// array; asarray's own errors pass through.
ArrayIn read_array_like(PyObject* obj, int ndim, Py_ssize_t columns = 0);

// Numbers given as any sequence. Items of a list are converted into `storage` at once. A 1-D
// NumPy array of the element type is only kept (in `array`) while the other arguments
// convert: their conversions can run Python code (`__index__`, `__float__`) that resizes or
// reshapes it. `values()` reads its data pointer and length when it is called, so a handler
// calls it after every argument is converted and before anything else can run Python code;
// the span stays valid while the handler holds the interpreter lock.
template <class T>
struct VectorIn {
    std::vector<T> storage;
    Ref array;

    std::span<const T> values();
};
using FloatVector = VectorIn<double>;
using BoolVector = VectorIn<std::uint8_t>;  // 0 or 1

// Keeps `obj` in `out` and returns true when it is a 1-D float64 (bool) NumPy array;
// otherwise returns false without importing NumPy.
bool read_float_array(PyObject* obj, FloatVector& out);
bool read_bool_array(PyObject* obj, BoolVector& out);

// New C-contiguous arrays over a library buffer owned by a private owner object.
PyObject* array_from(std::vector<double> values, std::vector<Py_ssize_t> shape);
PyObject* array_from(std::vector<std::int64_t> values, std::vector<Py_ssize_t> shape);

// A read-only view of `values`, which belong to `owner` (kept alive by the view). Only for
// values that never change while the object lives (a field's storage): pickling writes from
// the view without a copy.
PyObject* frozen_view(PyObject* owner, const std::vector<double>& values,
                      std::vector<Py_ssize_t> shape);

}  // namespace kestrane::py
