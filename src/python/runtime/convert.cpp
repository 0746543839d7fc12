/*
 * Converts Python objects into library values and back. Each Converter either returns a value or
 * throws PyError with the Python exception already pending, so callers only unwind. Type
 * mismatches go through raise_not_instance, which builds its text from type_name, and
 * prefix_type_error later rewrites such a TypeError to name the argument. Sequence conversions
 * copy every item out as a new reference before converting it, and the vector types try
 * read_float_array or read_bool_array before that. The to_python functions return new references
 * and pass each result through checked, so a failed creation also becomes PyError.
 */
#include "python/runtime/convert.hpp"

#include <limits>

#include "python/runtime/errors.hpp"

namespace kestrane::py {

std::string type_name(PyObject* obj) {
    // The name comes from the object's type, so an instance of a subclass reports the subclass's
    // own name.
    Ref name = own(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__name__"));
    const char* text = PyUnicode_AsUTF8AndSize(name.get(), nullptr);
    if (text == nullptr) throw PyError{};
    return text;
}

void raise_not_instance(PyObject* obj, const char* expected) {
    if (obj == Py_None) {
        // None gets its own wording because type_name would report it as "NoneType".
        raise(PyExc_TypeError, std::string("'None' is not an instance of '") + expected + "'");
    }
    raise(PyExc_TypeError,
          "'" + type_name(obj) + "' object is not an instance of '" + expected + "'");
}

void prefix_type_error(const char* param) {
    // Only a TypeError gets the argument prefix; an OverflowError or ValueError from the
    // conversion is left exactly as it was raised.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
    Ref cause = take_pending_exception();
    Ref text = cause ? Ref(PyObject_Str(cause.get())) : Ref();
    // If str() of the original fails, that failure is cleared and an empty text is used, so the
    // message still reads "argument 'x': ".
    if (!text) {
        PyErr_Clear();
        text = Ref(PyUnicode_FromString(""));
        if (!text) return;
    }
    Ref message(PyUnicode_FromFormat("argument '%s': %U", param, text.get()));
    if (!message) return;
    // The original TypeError becomes the __cause__, so its own message and traceback stay visible
    // under the prefixed one.
    set_error_with_cause(PyExc_TypeError, message.get(), std::move(cause));
}

std::uint64_t Converter<std::uint64_t>::convert(PyObject* obj) {
    Ref index = own(PyNumber_Index(obj));  // refuses floats instead of truncating them
    unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
    // All bits set is also the valid value 2**64-1, so only a pending error marks a failure;
    // negative numbers raise OverflowError here.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw PyError{};
    return value;
}

std::int64_t Converter<std::int64_t>::convert(PyObject* obj) {
    Ref index = own(PyNumber_Index(obj));
    long long value = PyLong_AsLongLong(index.get());
    if (value == -1 && PyErr_Occurred()) throw PyError{};
    return value;
}

std::int32_t Converter<std::int32_t>::convert(PyObject* obj) {
    // For example, 2**31 passes the 64-bit read and is refused just below as greater than the
    // maximum; numbers beyond int64 already fail inside that read.
    std::int64_t value = Converter<std::int64_t>::convert(obj);
    if (value > std::numeric_limits<std::int32_t>::max()) {
        raise(PyExc_OverflowError, "signed integer is greater than maximum");
    }
    if (value < std::numeric_limits<std::int32_t>::min()) {
        raise(PyExc_OverflowError, "signed integer is less than minimum");
    }
    return static_cast<std::int32_t>(value);
}

double Converter<double>::convert(PyObject* obj) {
    double value = PyFloat_AsDouble(obj);
    // The value -1.0 is a legitimate result, so a failure is recognised only by the pending error.
    if (value == -1.0 && PyErr_Occurred()) throw PyError{};
    return value;
}

bool Converter<bool>::convert(PyObject* obj) {
    // Only the two singletons convert: 1, 0 and other ints fall through to the TypeError.
    if (obj == Py_True) return true;
    if (obj == Py_False) return false;
    // NumPy's scalar bool is also named "bool": say whose it is, or the message reads
    // "'bool' object is not an instance of 'bool'".
    std::string name = type_name(obj);
    if (name == "bool") {
        Ref module =
            own(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__module__"));
        // When __module__ is not a str, the bare name "bool" is kept.
        if (PyUnicode_Check(module.get())) {
            const char* text = PyUnicode_AsUTF8AndSize(module.get(), nullptr);
            if (text == nullptr) throw PyError{};
            name = std::string(text) + "." + name;
        }
    }
    raise(PyExc_TypeError, "'" + name + "' object is not an instance of 'bool'");
}

std::string Converter<std::string>::convert(PyObject* obj) {
    if (!PyUnicode_Check(obj)) raise_not_instance(obj, "str");
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(obj, &size);
    if (text == nullptr) throw PyError{};
    // The size is passed on so that embedded NUL characters survive in the string.
    return std::string(text, static_cast<std::size_t>(size));
}

// Looked up per use rather than cached: a cached object would belong to whichever
// interpreter cached it. Only objects outside the sequence protocol come this way.
static bool is_abc_sequence(PyObject* obj) {
    Ref abc = own(PyImport_ImportModule("collections.abc"));
    Ref sequence_abc = own(PyObject_GetAttrString(abc.get(), "Sequence"));
    int result = PyObject_IsInstance(obj, sequence_abc.get());
    if (result < 0) throw PyError{};
    return result == 1;
}

std::vector<Ref> sequence_items(PyObject* obj) {
    // A str passes the sequence checks, so it is refused explicitly; otherwise "ab" would become
    // two one-character items.
    if (PyUnicode_Check(obj)) raise(PyExc_TypeError, "Can't extract `str` to a list");
    if (!PySequence_Check(obj) && !is_abc_sequence(obj)) raise_not_instance(obj, "Sequence");
    Py_ssize_t size = PySequence_Size(obj);
    if (size < 0) throw PyError{};
    std::vector<Ref> items;
    items.reserve(static_cast<std::size_t>(size));
    // The size is read once, and each item is kept as a new reference until the caller has
    // converted it.
    for (Py_ssize_t k = 0; k < size; ++k) items.push_back(own(PySequence_GetItem(obj, k)));
    return items;
}

void check_tuple(PyObject* obj, Py_ssize_t length) {
    if (!PyTuple_Check(obj)) raise_not_instance(obj, "tuple");
    Py_ssize_t got = PyTuple_Size(obj);
    if (got != length) {
        raise(PyExc_ValueError, "expected tuple of length " + std::to_string(length) +
                                    ", but got tuple of length " + std::to_string(got));
    }
}

void raise_length_mismatch(std::size_t expected, std::size_t got) {
    raise(PyExc_ValueError, "expected a sequence of length " + std::to_string(expected) + " (got " +
                                std::to_string(got) + ")");
}

FilePath Converter<FilePath>::convert(PyObject* obj) {
    // As open() takes a name: str, bytes or os.PathLike, the str encoded with the file
    // system's encoding and surrogateescape, a NUL refused with ValueError (the C library
    // would stop at it and name another file).
    PyObject* encoded = nullptr;
    // A return of 0 is failure; on success `encoded` is a new bytes object, adopted by the Ref on
    // the next line.
    if (PyUnicode_FSConverter(obj, &encoded) == 0) throw PyError{};
    Ref bytes(encoded);
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) != 0) throw PyError{};
    // `data` points into the bytes object, so it is copied into the string before that object is
    // released.
    return {std::string(data, static_cast<std::size_t>(size))};
}

FloatVector Converter<FloatVector>::convert(PyObject* obj) {
    FloatVector out;
    if (read_float_array(obj, out)) return out;
    // Every item goes through the double converter, so a non-numeric item raises TypeError, which
    // the caller prefixes.
    for (const Ref& item : sequence_items(obj)) {
        out.storage.push_back(Converter<double>::convert(item.get()));
    }
    return out;
}

BoolVector Converter<BoolVector>::convert(PyObject* obj) {
    BoolVector out;
    if (read_bool_array(obj, out)) return out;
    for (const Ref& item : sequence_items(obj)) {
        // Each item is stored as one byte, 1 or 0, and only True and False are accepted.
        out.storage.push_back(Converter<bool>::convert(item.get()) ? 1 : 0);
    }
    return out;
}

static PyObject* checked(PyObject* obj) {
    if (obj == nullptr) throw PyError{};
    return obj;
}

PyObject* to_python(bool value) { return checked(PyBool_FromLong(value ? 1 : 0)); }
PyObject* to_python(double value) { return checked(PyFloat_FromDouble(value)); }
PyObject* to_python(std::uint64_t value) { return checked(PyLong_FromUnsignedLongLong(value)); }
PyObject* to_python(std::int64_t value) { return checked(PyLong_FromLongLong(value)); }
// Any int32 fits in a long, which is at least 32 bits wide.
PyObject* to_python(std::int32_t value) { return checked(PyLong_FromLong(value)); }
PyObject* to_python(const std::string& value) {
    return checked(PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())));
}
PyObject* none() { return Py_NewRef(Py_None); }

}  // namespace kestrane::py
