// Directories that a call writes files into.
#pragma once

#include <string>

#include "python/runtime/convert.hpp"

namespace kestrane::py {

// An existing directory that this process may create files in, named as the operating
// system names it (the str encoded as open() encodes it, undecodable bytes included).
struct OutputDirectory {
    std::string path;  // "" stands for the current directory, as os.path.join reads it
};

// Accepts a str only. Refuses, before the call does any work, what open() would refuse for
// a file inside it: an embedded NUL (ValueError), and a directory that is missing, is not a
// directory or cannot be written (FileNotFoundError, NotADirectoryError, PermissionError:
// the OSError subclass of the errno, with the given name as its filename). The directory is
// never created: a run that would write into the wrong place stops before its first step
// instead of after hours of stepping with nowhere to put the results.
template <>
struct Converter<OutputDirectory> {
    static OutputDirectory convert(PyObject* obj);
};

}  // namespace kestrane::py
