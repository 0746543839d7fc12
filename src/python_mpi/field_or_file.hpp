// The initial fields of the distributed runs: a field of kestrane's, alike on every rank, or
// the path of a .npy file of it, of which each rank reads only its own planes.
#pragma once

#include <optional>
#include <string>

#include "mpi3d/runs.hpp"
#include "python/runtime/convert.hpp"
#include "python/runtime/errors.hpp"

namespace kestrane::py {

template <class T>
struct FieldOrFile {
    std::optional<Shared<T>> field;
    std::string path;  // encoded as open() encodes it; used when there is no field

    mpi3d::Initial<T> initial() const { return field ? mpi3d::Initial<T>(**field) : mpi3d::Initial<T>(path); }
};

// A T, or a str, bytes or os.PathLike naming a file; anything else is a TypeError naming both.
template <class T>
struct Converter<FieldOrFile<T>> {
    static FieldOrFile<T> convert(PyObject* obj) {
        FieldOrFile<T> out;
        if (is_instance<T>(obj)) {
            out.field.emplace(obj);
            return out;
        }
        PyObject* fspath = PyOS_FSPath(obj);
        if (fspath == nullptr) {
            if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw PyError{};
            PyErr_Clear();
            raise(PyExc_TypeError, "expected " + std::string(class_name_of<T>) +
                                       " or the path of a .npy file (str or os.PathLike), got '" +
                                       type_name(obj) + "'");
        }
        Ref path(fspath);
        PyObject* encoded = nullptr;
        if (PyUnicode_FSConverter(path.get(), &encoded) == 0) throw PyError{};  // ValueError for a NUL
        Ref bytes(encoded);
        char* data = nullptr;
        Py_ssize_t size = 0;
        if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) < 0) throw PyError{};
        out.path.assign(data, static_cast<std::size_t>(size));
        return out;
    }
};

}  // namespace kestrane::py
