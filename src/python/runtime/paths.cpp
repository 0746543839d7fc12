#include "python/runtime/paths.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrane::py {

namespace {

[[noreturn]] void raise_os_error(int error, PyObject* name) {
    errno = error;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name);
    throw PyError{};
}

}  // namespace

OutputDirectory Converter<OutputDirectory>::convert(PyObject* obj) {
    if (!PyUnicode_Check(obj)) raise_not_instance(obj, "str");
    // The file system encoding with surrogateescape, as open() uses: a name read from the
    // disk that is not valid UTF-8 comes back as the same bytes. Refuses an embedded NUL,
    // which would otherwise cut the path short and write somewhere else.
    PyObject* encoded = nullptr;
    if (PyUnicode_FSConverter(obj, &encoded) == 0) throw PyError{};
    Ref bytes(encoded);
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) < 0) throw PyError{};
    OutputDirectory out{std::string(data, static_cast<std::size_t>(size))};

    const char* dir = out.path.empty() ? "." : out.path.c_str();
    struct stat info {};
    if (stat(dir, &info) != 0) raise_os_error(errno, obj);
    if (!S_ISDIR(info.st_mode)) raise_os_error(ENOTDIR, obj);
    // Creating a file needs write and search permission on the directory.
    if (access(dir, W_OK | X_OK) != 0) raise_os_error(errno, obj);
    return out;
}

}  // namespace kestrane::py
