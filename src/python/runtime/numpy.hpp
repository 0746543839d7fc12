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
// any strides accepted, no casting). Otherwise a TypeError "'{type}' object is not an
// instance of 'ndarray'".
ArrayIn read_array(PyObject* obj, int ndim);

// The same after numpy.asarray(obj, dtype=float64) for anything that is not already such an
// array; asarray's own errors pass through.
ArrayIn read_array_like(PyObject* obj, int ndim);

// Numbers given as any sequence. A 1-D NumPy array of the element type is read straight from
// its buffer: `values` views it (the array kept alive by `keep`) when it is contiguous, and
// points into `storage` otherwise. Moving the struct keeps `values` valid (a moved vector
// keeps its buffer).
template <class T>
struct VectorIn {
    std::span<const T> values;
    std::vector<T> storage;
    Ref keep;
};
using FloatVector = VectorIn<double>;
using BoolVector = VectorIn<std::uint8_t>;  // 0 or 1

// Fills `out` and returns true when `obj` is a 1-D float64 (bool) NumPy array; otherwise
// returns false without importing NumPy.
bool read_float_array(PyObject* obj, FloatVector& out);
bool read_bool_array(PyObject* obj, BoolVector& out);

// New C-contiguous arrays over a library buffer owned by a private owner object.
PyObject* array_from(std::vector<double> values, std::vector<Py_ssize_t> shape);
PyObject* array_from(std::vector<std::int64_t> values, std::vector<Py_ssize_t> shape);

}  // namespace kestrane::py
