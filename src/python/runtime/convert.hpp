// Conversions between Python objects and library values, one Converter per target type.
// A conversion throws PyError with the Python exception set; the caller adds the
// "argument 'x': " prefix to TypeErrors (see call.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "python/runtime/instance.hpp"
#include "python/runtime/numpy.hpp"
#include "python/runtime/ref.hpp"

namespace kestrane::py {

// The type's name as messages show it ("list", "NoneType").
std::string type_name(PyObject* obj);

// "'{type}' object is not an instance of '{expected}'" ("'None' is not ..." for None).
[[noreturn]] void raise_not_instance(PyObject* obj, const char* expected);

// Replaces a pending TypeError by "argument '{param}': {message}", the original as cause.
void prefix_type_error(const char* param);

template <class T>
struct Converter;  // specialised below for every supported target

template <>
struct Converter<std::uint64_t> {
    static std::uint64_t convert(PyObject* obj);
};
template <>
struct Converter<std::int64_t> {
    static std::int64_t convert(PyObject* obj);
};
template <>
struct Converter<std::int32_t> {
    static std::int32_t convert(PyObject* obj);
};
template <>
struct Converter<double> {
    static double convert(PyObject* obj);
};
template <>
struct Converter<bool> {
    static bool convert(PyObject* obj);
};
template <>
struct Converter<std::string> {
    static std::string convert(PyObject* obj);
};

// A file name as open() takes it (str, bytes or os.PathLike), as the operating system names
// it: `text` holds its bytes (a str encoded with the file system encoding and surrogateescape,
// so any name read from the disk names the same file). One with a NUL is refused (ValueError).
struct FilePath {
    std::string text;
};
template <>
struct Converter<FilePath> {
    static FilePath convert(PyObject* obj);
};

// Any object, kept alive (callables).
template <>
struct Converter<Ref> {
    static Ref convert(PyObject* obj) { return Ref::borrowed(obj); }
};

template <class T>
struct Converter<std::optional<T>> {
    static std::optional<T> convert(PyObject* obj) {
        if (obj == Py_None) return std::nullopt;
        return Converter<T>::convert(obj);
    }
};

// An instance of a module class, borrowed for reading.
template <class T>
struct Converter<Shared<T>> {
    static Shared<T> convert(PyObject* obj) {
        if (!is_instance<T>(obj)) raise_not_instance(obj, class_name_of<T>);
        return Shared<T>(obj);
    }
};

// Sequences: anything passing the sequence check or registered as a
// collections.abc.Sequence, except str. Returns the items as new references.
std::vector<Ref> sequence_items(PyObject* obj);

template <class T>
struct Converter<std::vector<T>> {
    static std::vector<T> convert(PyObject* obj) {
        std::vector<Ref> items = sequence_items(obj);
        std::vector<T> out;
        out.reserve(items.size());
        for (const Ref& item : items) out.push_back(Converter<T>::convert(item.get()));
        return out;
    }
};

// A tuple of exactly sizeof...(T) items.
void check_tuple(PyObject* obj, Py_ssize_t length);

template <class... T>
struct Converter<std::tuple<T...>> {
    static std::tuple<T...> convert(PyObject* obj) {
        check_tuple(obj, sizeof...(T));
        return items(obj, std::index_sequence_for<T...>{});
    }

private:
    template <std::size_t... I>
    static std::tuple<T...> items(PyObject* obj, std::index_sequence<I...>) {
        // Braced initialisation converts the items left to right.
        return std::tuple<T...>{Converter<T>::convert(PyTuple_GetItem(obj, I))...};
    }
};

// A sequence of exactly N numbers (a direction, a box size).
[[noreturn]] void raise_length_mismatch(std::size_t expected, std::size_t got);

template <std::size_t N>
struct Converter<std::array<double, N>> {
    static std::array<double, N> convert(PyObject* obj) {
        std::vector<Ref> items = sequence_items(obj);
        if (items.size() != N) raise_length_mismatch(N, items.size());
        std::array<double, N> out{};
        for (std::size_t k = 0; k < N; ++k) out[k] = Converter<double>::convert(items[k].get());
        return out;
    }
};

// Float64 NumPy arrays of a fixed dimension count, copied (no casting). `Columns`, when not
// 0, is the last dimension the handler requires: the refusal of an array of the wrong kind
// names it ("expected a float64 array of shape (n, 2)"); the handler checks it.
template <int N, int Columns = 0>
struct Array {
    ArrayIn in;
};
template <int N, int Columns>
struct Converter<Array<N, Columns>> {
    static Array<N, Columns> convert(PyObject* obj) { return {read_array(obj, N, Columns)}; }
};

// Array-likes: passed through numpy.asarray(obj, dtype=float64) unless already an array.
template <int N, int Columns = 0>
struct ArrayLike {
    ArrayIn in;
};
template <int N, int Columns>
struct Converter<ArrayLike<N, Columns>> {
    static ArrayLike<N, Columns> convert(PyObject* obj) {
        return {read_array_like(obj, N, Columns)};
    }
};

template <>
struct Converter<FloatVector> {
    static FloatVector convert(PyObject* obj);
};
template <>
struct Converter<BoolVector> {
    static BoolVector convert(PyObject* obj);
};

// Results going back to Python (new references).
PyObject* to_python(bool value);
PyObject* to_python(double value);
PyObject* to_python(std::uint64_t value);
PyObject* to_python(std::int64_t value);
PyObject* to_python(std::int32_t value);
PyObject* to_python(const std::string& value);
PyObject* none();

template <class T>
PyObject* list_of(const std::vector<T>& items) {
    Ref list = own(PyList_New(static_cast<Py_ssize_t>(items.size())));
    for (std::size_t k = 0; k < items.size(); ++k) {
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(k), to_python(items[k]));
    }
    return list.release();
}

// A list of new module-class instances.
template <class T>
PyObject* list_of_wrapped(std::vector<T> items) {
    Ref list = own(PyList_New(static_cast<Py_ssize_t>(items.size())));
    for (std::size_t k = 0; k < items.size(); ++k) {
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(k), wrap(std::move(items[k])));
    }
    return list.release();
}

// A tuple of the given references. Taking Refs means that when making one item throws, the
// items made before it are released as the call unwinds.
template <class... Items>
PyObject* tuple_of(Items... items) {
    Ref tuple = own(PyTuple_New(static_cast<Py_ssize_t>(sizeof...(Items))));
    Py_ssize_t k = 0;
    (PyTuple_SetItem(tuple.get(), k++, items.release()), ...);  // steals each item
    return tuple.release();
}

}  // namespace kestrane::py
