/*
 * Turns a str argument into an encoded file-system path and checks, before any work, that a file
 * could be created in that directory. Each refusal raises the OSError subclass that matches the
 * errno, with the str as given as the error's filename.
 */
#include "python/runtime/paths.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrane::py {

namespace {

[[noreturn]] void raise_os_error(int error, PyObject* name) {
    // PyErr_SetFromErrnoWithFilenameObject reads the code from errno, so a code like ENOTDIR is
    // stored there first.
    errno = error;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name);
    throw PyError{};
}

}  // namespace

OutputDirectory Converter<OutputDirectory>::convert(PyObject* obj) {
    if (!PyUnicode_Check(obj)) raise_not_instance(obj, "str");
    PyObject* encoded = nullptr;
    if (PyUnicode_FSConverter(obj, &encoded) == 0) throw PyError{};  // ValueError for a NUL
    Ref bytes(encoded);
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) < 0) throw PyError{};
    // The original str is kept so later errors can name it exactly as the caller wrote it.
    return {std::string(data, static_cast<std::size_t>(size)), Ref::borrowed(obj)};
}

void OutputDirectory::require_writable() const {
    const char* dir = path.empty() ? "." : path.c_str();
    struct stat info {};
    if (stat(dir, &info) != 0) raise_os_error(errno, given.get());
    if (!S_ISDIR(info.st_mode)) raise_os_error(ENOTDIR, given.get());
    // Creating a file needs write and search permission on the directory.
    if (access(dir, W_OK | X_OK) != 0) raise_os_error(errno, given.get());
}

}  // namespace kestrane::py
