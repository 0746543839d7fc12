/*
 * Moves float64 and bool data between NumPy arrays and library vectors, and wraps library buffers
 * as new arrays. Each entry point that touches an array first runs load_numpy. That function
 * imports NumPy once, picks the C API table by major version and caches numpy.asarray;
 * numpy_loaded does the same only when the program has already imported NumPy. Input arrays are
 * checked for dimension count and native float64 dtype, then copied in C order: one memcpy for
 * contiguous data, an index walk for any other strides. Output arrays point at storage held by a
 * base object, either a Buffer instance or a caller's owner, so the storage lives as long as the
 * array.
 */
#include "python/runtime/numpy.hpp"

#include <cstring>
#include <string>
#include <type_traits>

#include "python/runtime/convert.hpp"
#include "python/runtime/instance.hpp"

// These must come before numpy/arrayobject.h is included: they hide the deprecated API and set the
// oldest NumPy C API the build targets.
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define NPY_TARGET_VERSION NPY_1_22_API_VERSION
// Gives the C API table a named global, PyArray_API, which load_numpy fills itself from the
// capsule.
#define PY_ARRAY_UNIQUE_SYMBOL kestrane_ARRAY_API
#include <numpy/arrayobject.h>

namespace kestrane::py {

namespace {

// numpy.asarray, kept for the process once load_numpy completes; read_array_like calls it.
PyObject* asarray_fn = nullptr;

// NumPy 2 moved its C API table from numpy.core to numpy._core.
void load_numpy() {
    // A non-null table means NumPy is already loaded. The table is only assigned after every step
    // that can fail has succeeded, so a failure leaves it null and the next call tries again.
    if (PyArray_API != nullptr) return;
    Ref numpy = own(PyImport_ImportModule("numpy"));
    Ref version = own(PyObject_GetAttrString(numpy.get(), "__version__"));
    Ref lib = own(PyImport_ImportModule("numpy.lib"));
    // NumpyVersion parses the version text, so "2.1.3" gives major 2 and selects
    // numpy._core.multiarray, while "1.26.4" gives 1 and selects numpy.core.multiarray.
    Ref parsed = own(PyObject_CallMethod(lib.get(), "NumpyVersion", "O", version.get()));
    Ref major_obj = own(PyObject_GetAttrString(parsed.get(), "major"));
    long major = PyLong_AsLong(major_obj.get());
    // PyLong_AsLong signals failure with -1 and a set error; a plain -1 alone would be a real
    // value.
    if (major == -1 && PyErr_Occurred()) throw PyError{};
    const char* api_module = major >= 2 ? "numpy._core.multiarray" : "numpy.core.multiarray";
    Ref multiarray = own(PyImport_ImportModule(api_module));
    Ref capsule = own(PyObject_GetAttrString(multiarray.get(), "_ARRAY_API"));
    // A null pointer here comes with a Python error already set.
    void* table = PyCapsule_GetPointer(capsule.get(), nullptr);
    if (table == nullptr) throw PyError{};
    // asarray is fetched before anything is published, so a failure here changes no global state;
    // the table, the runtime version the headers consult and the asarray reference are then set
    // one after another.
    Ref asarray = own(PyObject_GetAttrString(numpy.get(), "asarray"));
    PyArray_API = static_cast<void**>(table);
    PyArray_RUNTIME_VERSION = static_cast<int>(PyArray_GetNDArrayCFeatureVersion());
    asarray_fn = asarray.release();
}

// Formats the dimensions as Python prints a tuple: {64, 64, 2} gives "(64, 64, 2)", {5} gives
// "(5,)" and zero dimensions give "()".
std::string shape_text(const npy_intp* dims, int ndim) {
    std::string text = "(";
    for (int d = 0; d < ndim; ++d) {
        if (d > 0) text += ", ";
        text += std::to_string(dims[d]);
    }
    return text + (ndim == 1 ? ",)" : ")");
}

// "(n,)", "(n, 2)", "(n, m)": the dimensions the caller does not fix are letters.
std::string wanted_shape(int ndim, Py_ssize_t columns) {
    static const char* const letters[] = {"n", "m", "k", "l"};
    std::string text = "(";
    for (int d = 0; d < ndim; ++d) {
        if (d > 0) text += ", ";
        // Only the last dimension can show a fixed count: wanted_shape(2, 2) gives "(n, 2)",
        // wanted_shape(3, 0) gives "(n, m, k)", and dimensions past the fourth print "_".
        if (d == ndim - 1 && columns > 0) {
            text += std::to_string(columns);
        } else {
            text += d < 4 ? letters[d] : "_";
        }
    }
    return text + (ndim == 1 ? ",)" : ")");
}

// Called only after is_float64_array failed; it always raises, first separating non-arrays from
// arrays of the wrong dtype or dimension count.
[[noreturn]] void not_an_array(PyObject* obj, int ndim, Py_ssize_t columns) {
    if (!PyArray_Check(obj)) raise_not_instance(obj, "ndarray");
    // An array of the wrong kind says what it is and what was wanted: the dtype as NumPy
    // prints it (">f8" for swapped bytes) and both shapes. No casting, no reshaping.
    auto* arr = reinterpret_cast<PyArrayObject*>(obj);
    Ref dtype = own(PyObject_Str(reinterpret_cast<PyObject*>(PyArray_DESCR(arr))));
    // A null result means the text conversion failed with a Python error set.
    const char* dtype_text = PyUnicode_AsUTF8AndSize(dtype.get(), nullptr);
    if (dtype_text == nullptr) throw PyError{};
    raise(PyExc_TypeError, "expected a float64 array of shape " + wanted_shape(ndim, columns) +
                               ", got an array of dtype " + dtype_text + " and shape " +
                               shape_text(PyArray_DIMS(arr), PyArray_NDIM(arr)));
}

// True only for an ndarray or subclass with exactly ndim dimensions and a dtype equivalent to
// native double; a byte-swapped float64 is not equivalent and fails.
bool is_float64_array(PyObject* obj, int ndim) {
    if (!PyArray_Check(obj)) return false;
    auto* arr = reinterpret_cast<PyArrayObject*>(obj);
    if (PyArray_NDIM(arr) != ndim) return false;
    // DescrFromType returns a new reference, released once the comparison is done.
    PyArray_Descr* want = PyArray_DescrFromType(NPY_DOUBLE);
    bool same = PyArray_EquivTypes(PyArray_DESCR(arr), want);
    Py_DECREF(want);
    return same;
}

// Copies an n-d array in C order, walking the caller's strides.
template <class T>
void copy_strided(PyArrayObject* arr, T* out) {
    const int nd = PyArray_NDIM(arr);
    const npy_intp* dims = PyArray_DIMS(arr);
    const npy_intp* strides = PyArray_STRIDES(arr);
    const char* base = static_cast<const char*>(PyArray_DATA(arr));
    npy_intp total = PyArray_SIZE(arr);
    // An empty array returns before its data pointer is read.
    if (total == 0) return;
    // C-contiguous data is already laid out in C order, so one block copy serves; memcpy needs no
    // alignment.
    if (PyArray_IS_C_CONTIGUOUS(arr)) {
        std::memcpy(out, base, static_cast<std::size_t>(total) * sizeof(T));
        return;
    }
    // index holds the current multi-index. Each element's address is rebuilt from it and the
    // strides, then the last dimension advances like an odometer: for shape (2, 3) it runs (0,0),
    // (0,1), (0,2), (1,0) and so on.
    std::vector<npy_intp> index(static_cast<std::size_t>(nd), 0);
    for (npy_intp k = 0; k < total; ++k) {
        const char* p = base;
        for (int d = 0; d < nd; ++d) p += index[d] * strides[d];
        // A byte copy reads an element at any address, whatever its alignment.
        std::memcpy(&out[k], p, sizeof(T));
        for (int d = nd - 1; d >= 0; --d) {
            if (++index[d] < dims[d]) break;
            index[d] = 0;
        }
    }
}

// Expects an object that already passed is_float64_array; it does no checking of its own.
ArrayIn copy_in(PyObject* obj) {
    auto* arr = reinterpret_cast<PyArrayObject*>(obj);
    ArrayIn in;
    for (int d = 0; d < PyArray_NDIM(arr); ++d) in.shape.push_back(PyArray_DIMS(arr)[d]);
    in.contiguous = PyArray_IS_C_CONTIGUOUS(arr);
    const auto n = static_cast<std::size_t>(PyArray_SIZE(arr));
    // Only aligned data may be read through a double pointer; contiguous but unaligned data goes
    // through copy_strided, whose memcpy handles any address.
    if (in.contiguous && PyArray_ISALIGNED(arr)) {
        // One pass: allocated and copied together, not zeroed first (large fields arrive here,
        // pickled ones among them).
        const auto* first = static_cast<const double*>(PyArray_DATA(arr));
        in.values.assign(first, first + n);
        return in;
    }
    in.values.resize(n);
    copy_strided(arr, in.values.data());
    return in;
}

// Owner of a returned buffer: the array holds it as its base, so the buffer lives exactly
// as long as the last array that refers to it.
template <class T>
struct Buffer {
    std::vector<T> data;
};

// Creates the heap type once for each element type and records it in type_of; make_array calls
// this before wrapping a Buffer. With instantiation disallowed, Python code cannot construct one.
template <class T>
PyTypeObject* buffer_type() {
    static PyTypeObject* type = nullptr;
    if (type == nullptr) {
        static PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_instance<Buffer<T>>)},
            {0, nullptr},
        };
        static PyType_Spec spec = {std::is_same_v<T, double> ? "kestrane_runtime.Float64Buffer"
                                                             : "kestrane_runtime.Int64Buffer",
                                   sizeof(Instance<Buffer<T>>), 0,
                                   Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
        type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
        if (type == nullptr) throw PyError{};
        type_of<Buffer<T>> = type;
    }
    return type;
}

template <class T>
PyObject* make_array(std::vector<T> values, const std::vector<Py_ssize_t>& shape, int typenum) {
    load_numpy();
    buffer_type<T>();
    std::vector<npy_intp> dims(shape.begin(), shape.end());
    // The pointer is taken before the move, and moving a vector keeps its heap block, so it still
    // points at the data held in the Buffer.
    T* data = values.data();
    Ref owner(wrap(Buffer<T>{std::move(values)}));
    // PyArray_New over a given pointer does not take ownership of it; NPY_ARRAY_CARRAY marks the
    // array writable, aligned and C-contiguous.
    Ref array = own(PyArray_New(&PyArray_Type, static_cast<int>(dims.size()), dims.data(), typenum,
                                nullptr, data, 0, NPY_ARRAY_CARRAY, nullptr));
    // SetBaseObject steals the owner reference even when it fails, so the owner is released before
    // the result is checked.
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), owner.release()) < 0) {
        throw PyError{};
    }
    return array.release();
}

// An ndarray cannot exist before NumPy is imported: lists never import it. An entry that is
// not a module (None marks a package as unavailable) holds no arrays either.
bool numpy_loaded() {
    if (PyArray_API != nullptr) return true;
    // A borrowed lookup that returns null without setting an error when the key is absent.
    PyObject* entry = PyDict_GetItemString(PyImport_GetModuleDict(), "numpy");
    if (entry == nullptr || !PyModule_Check(entry)) return false;
    load_numpy();
    return true;
}

bool is_vector_of(PyObject* obj, int typenum) {
    if (!PyArray_Check(obj)) return false;
    auto* arr = reinterpret_cast<PyArrayObject*>(obj);
    // Native byte order is required because values() reads the elements as T directly.
    return PyArray_NDIM(arr) == 1 && PyArray_TYPE(arr) == typenum && PyArray_ISNOTSWAPPED(arr);
}

// Bool arrays are read as uint8_t, since NumPy stores each bool in one byte.
template <class T>
constexpr int typenum_of = std::is_same_v<T, double> ? NPY_DOUBLE : NPY_BOOL;

template <class T>
bool keep_vector(PyObject* obj, VectorIn<T>& out) {
    // No data is read here; only a reference to the array is kept until values() runs.
    if (!numpy_loaded() || !is_vector_of(obj, typenum_of<T>)) return false;
    out.array = Ref::borrowed(obj);
    return true;
}

}  // namespace

template <class T>
std::span<const T> VectorIn<T>::values() {
    // Without a kept array, a list was converted into storage already.
    if (!array) return storage;
    // Checked again: a later argument's conversion may have reshaped or retyped the array
    // (resizing is harmless here, since the length is read now).
    if (!is_vector_of(array.get(), typenum_of<T>)) {
        raise(PyExc_ValueError, "an input array changed its shape or type while the call's "
                                "later arguments were converted");
    }
    auto* arr = reinterpret_cast<PyArrayObject*>(array.get());
    // The length is read now, after every later argument's conversion has run.
    const auto n = static_cast<std::size_t>(PyArray_DIMS(arr)[0]);
    // Contiguous data is read in place, with no copy; the span depends on the array staying
    // unchanged.
    if (PyArray_IS_C_CONTIGUOUS(arr)) return {static_cast<const T*>(PyArray_DATA(arr)), n};
    storage.resize(n);
    copy_strided(arr, storage.data());
    return storage;
}

// values() is defined only in this file, so both element types are instantiated here for the
// handlers that use them.
template struct VectorIn<double>;
template struct VectorIn<std::uint8_t>;

ArrayIn read_array(PyObject* obj, int ndim, Py_ssize_t columns) {
    load_numpy();
    if (!is_float64_array(obj, ndim)) not_an_array(obj, ndim, columns);
    return copy_in(obj);
}

ArrayIn read_array_like(PyObject* obj, int ndim, Py_ssize_t columns) {
    load_numpy();
    if (is_float64_array(obj, ndim)) return copy_in(obj);
    // Only objects that fail the first check are converted; a float64 array with the wrong
    // dimension count comes back from asarray as it is and reaches not_an_array.
    Ref converted = own(PyObject_CallFunction(asarray_fn, "Os", obj, "float64"));
    if (!is_float64_array(converted.get(), ndim)) not_an_array(converted.get(), ndim, columns);
    return copy_in(converted.get());
}

bool read_float_array(PyObject* obj, FloatVector& out) { return keep_vector(obj, out); }

bool read_bool_array(PyObject* obj, BoolVector& out) { return keep_vector(obj, out); }

PyObject* array_from(std::vector<double> values, std::vector<Py_ssize_t> shape) {
    return make_array(std::move(values), shape, NPY_DOUBLE);
}

PyObject* array_from(std::vector<std::int64_t> values, std::vector<Py_ssize_t> shape) {
    return make_array(std::move(values), shape, NPY_INT64);
}

PyObject* frozen_view(PyObject* owner, const std::vector<double>& values,
                      std::vector<Py_ssize_t> shape) {
    load_numpy();
    std::vector<npy_intp> dims(shape.begin(), shape.end());
    // Without NPY_ARRAY_WRITEABLE the view is read-only; the owner's storage is never written.
    void* data = const_cast<double*>(values.data());
    Ref array = own(PyArray_New(&PyArray_Type, static_cast<int>(dims.size()), dims.data(),
                                NPY_DOUBLE, nullptr, data, 0,
                                NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED, nullptr));
    // Py_NewRef gives the view its own reference to owner, which SetBaseObject takes over; the
    // values then live as long as the view.
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), Py_NewRef(owner)) < 0) {
        throw PyError{};
    }
    return array.release();
}

}  // namespace kestrane::py
