/*
 * Converts a Python per-cell argument (a flat sequence, a nested sequence or a NumPy array) into a
 * flat vector, plus the shape it arrived in when it was 2-D. cell_floats and cell_mask follow one
 * path. A nested sequence is first made into an array by numpy.asarray. A non-array goes straight
 * to the generic converter. An array is described (ndim, dtype kind, shape), and that decides
 * between passing it as is and making a private flat copy. check_grid is called afterwards with
 * the grid dimensions to reject a 2-D argument of the wrong shape.
 */
#include "python/braid/cell_inputs.hpp"

#include <string>

namespace kestrane::py {

namespace {

// numpy.ndarray when NumPy is loaded; an ndarray cannot exist before it is, and lists must not
// import it.
PyObject* ndarray_type() {
    // Looks numpy up in sys.modules instead of importing it, so a caller passing plain lists never
    // triggers the import; a missing or non-module entry yields nullptr, which is_ndarray reads as
    // "not an array".
    PyObject* numpy = PyDict_GetItemString(PyImport_GetModuleDict(), "numpy");
    if (numpy == nullptr || !PyModule_Check(numpy)) return nullptr;
    PyObject* type = PyObject_GetAttrString(numpy, "ndarray");
    // A failed attribute lookup throws the pending Python error, so nullptr keeps its single
    // meaning of "numpy not loaded".
    if (type == nullptr) throw PyError{};
    Py_DECREF(type);  // the module keeps it alive
    return type;
}

bool is_ndarray(PyObject* obj) {
    PyObject* type = ndarray_type();
    if (type == nullptr) return false;
    // PyObject_IsInstance returns -1 with an exception set, otherwise 0 or 1; only the error case
    // throws.
    const int r = PyObject_IsInstance(obj, type);
    if (r < 0) throw PyError{};
    return r == 1;
}

std::string text_of(PyObject* obj) {
    Ref s = own(PyObject_Str(obj));
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(s.get(), &size);
    if (text == nullptr) throw PyError{};
    return std::string(text, static_cast<std::size_t>(size));
}

struct Described {
    Ref array;
    long ndim;
    char kind;           // numpy's dtype.kind
    std::string dtype;   // str(dtype)
    std::string shape;   // "(4, 5)"
    std::array<std::int64_t, 2> dims{};
};

Described describe(PyObject* obj) {
    // Starts from placeholders; only the 2-D branch below fills dims, so a 1-D array leaves them
    // at {0, 0}.
    Described d{Ref::borrowed(obj), 0, '?', "", "", {}};
    Ref ndim = own(PyObject_GetAttrString(obj, "ndim"));
    d.ndim = PyLong_AsLong(ndim.get());
    if (d.ndim == -1 && PyErr_Occurred()) throw PyError{};
    Ref dtype = own(PyObject_GetAttrString(obj, "dtype"));
    d.dtype = text_of(dtype.get());
    Ref kind = own(PyObject_GetAttrString(dtype.get(), "kind"));
    // dtype.kind is a one-character string such as 'f', 'i', 'u', 'b' or 'O'; its first character
    // is the code both callers test.
    d.kind = text_of(kind.get()).front();
    Ref shape = own(PyObject_GetAttrString(obj, "shape"));
    d.shape = text_of(shape.get());
    if (d.ndim == 2) {
        for (Py_ssize_t k = 0; k < 2; ++k) {
            // Each shape entry is read with PyLong_AsLongLong, and one error check after the loop
            // covers both reads; shape (4, 5) gives dims {4, 5}.
            d.dims[static_cast<std::size_t>(k)] = PyLong_AsLongLong(PyTuple_GetItem(shape.get(), k));
        }
        if (PyErr_Occurred()) throw PyError{};
    }
    return d;
}

// A nested sequence ([[...], ...]) is read as the array NumPy makes of it.
bool nested(PyObject* obj) {
    if (PyUnicode_Check(obj) || PyBytes_Check(obj) || !PySequence_Check(obj)) return false;
    const Py_ssize_t size = PySequence_Size(obj);
    // A size of -1 (the length could not be taken) and a size of 0 both mean "not nested"; the
    // clear leaves no exception pending from the failed length.
    if (size <= 0) {
        PyErr_Clear();
        return false;
    }
    Ref first = own(PySequence_GetItem(obj, 0));
    // Only the first item is inspected: [[1, 2], [3, 4]] is nested, while [1, 2] and ['ab'] are
    // not, since a str is itself a sequence.
    return !PyUnicode_Check(first.get()) && PySequence_Check(first.get());
}

Ref as_array(PyObject* obj) {
    // Unlike ndarray_type, this imports NumPy; it is reached only for nested sequences.
    PyObject* numpy = PyImport_ImportModule("numpy");
    if (numpy == nullptr) throw PyError{};
    Ref module = own(numpy);
    return own(PyObject_CallMethod(module.get(), "asarray", "O", obj));
}

// A private C-ordered flat copy of `array` in `dtype`: nothing the caller holds shares its
// memory, so nothing the caller does later can move it.
Ref private_flat_copy(PyObject* array, const char* dtype) {
    // A (4, 5) int64 array becomes 20 float64 values, row 0 first.
    Ref copy = own(PyObject_CallMethod(array, "astype", "s", dtype));  // always a new array
    return own(PyObject_CallMethod(copy.get(), "reshape", "i", -1));
}

std::string argument(const char* name) { return std::string("argument '") + name + "': "; }

[[noreturn]] void wrong_dimensions(const char* name, const Described& d, const char* what) {
    raise(PyExc_ValueError, argument(name) + "expected " + what +
                                " of shape (nx, ny) or (nx * ny,), got an array of shape " + d.shape);
}

}  // namespace

CellFloats cell_floats(PyObject* obj, const char* name) {
    CellFloats out;
    Ref nested_array;
    // Testing is_ndarray first keeps an ndarray out of asarray; from here on obj may point into
    // nested_array, which must outlive every use of obj below.
    if (!is_ndarray(obj) && nested(obj)) {
        nested_array = as_array(obj);
        obj = nested_array.get();
    }
    if (!is_ndarray(obj)) {
        out.flat = convert_arg<FloatVector>(obj, name);
        return out;
    }
    const Described d = describe(obj);
    // An array of Python objects is a sequence like any other: its items convert one by one.
    if (d.kind == 'O' && d.ndim == 1) {
        out.flat = convert_arg<FloatVector>(obj, name);
        return out;
    }
    // 'O' gets past this check only for object arrays that are not 1-D; astype then converts their
    // elements to float64 on the copy path.
    if (d.kind != 'f' && d.kind != 'i' && d.kind != 'u' && d.kind != 'O') {
        raise(PyExc_TypeError, argument(name) + "expected an array of real numbers (float64), got an "
                                                   "array of dtype " + d.dtype + " and shape " + d.shape);
    }
    if (d.ndim != 1 && d.ndim != 2) wrong_dimensions(name, d, "an array");
    if (d.ndim == 2) out.grid = d.dims;
    // Only a 1-D float64 array skips the copy; every other accepted dtype, and every 2-D array, is
    // flattened and converted to float64 first.
    if (d.ndim == 1 && d.dtype == "float64") {
        out.flat = convert_arg<FloatVector>(obj, name);  // kept, read after every argument
    } else {
        Ref flat = private_flat_copy(obj, "float64");
        out.flat = convert_arg<FloatVector>(flat.get(), name);
    }
    return out;
}

CellMask cell_mask(PyObject* obj, const char* name) {
    CellMask out;
    Ref nested_array;
    if (!is_ndarray(obj) && nested(obj)) {
        nested_array = as_array(obj);
        obj = nested_array.get();
    }
    if (!is_ndarray(obj)) {
        out.flat = convert_arg<BoolVector>(obj, name);
        return out;
    }
    const Described d = describe(obj);
    // Arrays other than 1-D object arrays must have kind 'b', so a 2-D object array is rejected
    // here, unlike in cell_floats.
    if (d.kind == 'O' && d.ndim == 1) {
        out.flat = convert_arg<BoolVector>(obj, name);
        return out;
    }
    if (d.kind != 'b') {
        raise(PyExc_TypeError, argument(name) + "expected a bool array, got an array of dtype " +
                                   d.dtype + " and shape " + d.shape + " (compare it, as in `mask != 0`, "
                                   "to make one)");
    }
    if (d.ndim != 1 && d.ndim != 2) wrong_dimensions(name, d, "a bool array");
    // Only the 2-D case is copied; a 1-D bool array goes to the converter as it is.
    if (d.ndim == 2) {
        out.grid = d.dims;
        Ref flat = private_flat_copy(obj, "bool");
        out.flat = convert_arg<BoolVector>(flat.get(), name);
    } else {
        out.flat = convert_arg<BoolVector>(obj, name);
    }
    return out;
}

void check_grid(const std::optional<std::array<std::int64_t, 2>>& grid, const char* name,
                std::uint64_t nx, std::uint64_t ny) {
    if (!grid) return;
    const auto [a, b] = *grid;
    // Negative entries fail before the cast, which would otherwise turn them into huge unsigned
    // values. With nx = 4 and ny = 5, a grid of (4, 5) passes, and (5, 4) raises "expected shape
    // (nx, ny) = (4, 5), got (5, 4)".
    if (a >= 0 && b >= 0 && static_cast<std::uint64_t>(a) == nx && static_cast<std::uint64_t>(b) == ny) return;
    raise(PyExc_ValueError, argument(name) + "expected shape (nx, ny) = (" + std::to_string(nx) + ", " +
                                std::to_string(ny) + "), got (" + std::to_string(a) + ", " +
                                std::to_string(b) + ")");
}

}  // namespace kestrane::py
