// Directories that a call writes files into.
#pragma once

#include <string>

#include "python/runtime/convert.hpp"

namespace kestrane::py {

// A directory named by a str, as the operating system names it: encoded as open() encodes
// it (the file system encoding with surrogateescape, so a name read from the disk that is not
// valid UTF-8 comes back as the same bytes).
struct OutputDirectory {
    std::string path;  // "" stands for the current directory, as os.path.join reads it
    Ref given;         // the str as given, the filename of the errors below

    // Refuses, before the call does any work, a directory that open() could not create a
    // file in: missing, not a directory, or not writable (FileNotFoundError,
    // NotADirectoryError, PermissionError: the OSError subclass of the errno). It is never
    // created: a run that would write nowhere stops before its first step, not after hours
    // of stepping with nowhere to put the results.
    void require_writable() const;
};

// Accepts a str only; an embedded NUL is refused with ValueError, as open() refuses it (the
// path would otherwise be cut short there and name another file).
template <>
struct Converter<OutputDirectory> {
    static OutputDirectory convert(PyObject* obj);
};

}  // namespace kestrane::py
