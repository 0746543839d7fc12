// NumPy arrays in and out. NumPy is imported on the first call that needs an array.
#pragma once

#include <cstdint>
#include <vector>

#include "python/runtime/ref.hpp"

namespace kestrane::py {

// A float64 array read from Python: values copied in C order, whatever the strides.
struct ArrayIn {
    std::vector<double> values;
    std::vector<Py_ssize_t> shape;
    bool contiguous = true;  // C-contiguous in the caller's object
};

// NumPy's array type (ndarray); imports NumPy on first use.
PyObject* ndarray_type();

// Reads a NumPy array of exactly `ndim` dimensions and native float64 dtype (subclasses and
// any strides accepted, no casting). Otherwise a TypeError "'{type}' object is not an
// instance of 'ndarray'".
ArrayIn read_array(PyObject* obj, int ndim);

// The same after numpy.asarray(obj, dtype=float64) for anything that is not already such an
// array; asarray's own errors pass through.
ArrayIn read_array_like(PyObject* obj, int ndim);

// If `obj` is a 1-D NumPy array of native float64 (or bool when `want_bool`), copies its
// values into `out` and returns true; otherwise returns false and leaves `out` alone.
bool read_vector_fast(PyObject* obj, std::vector<double>& out);
bool read_bool_vector_fast(PyObject* obj, std::vector<std::uint8_t>& out);

// New C-contiguous arrays over a library buffer owned by a private owner object.
PyObject* array_from(std::vector<double> values, std::vector<Py_ssize_t> shape);
PyObject* array_from(std::vector<std::int64_t> values, std::vector<Py_ssize_t> shape);

}  // namespace kestrane::py
