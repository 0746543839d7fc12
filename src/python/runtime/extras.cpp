#include "python/runtime/extras.hpp"

#include "python/runtime/errors.hpp"

namespace kestrane::py {

Ref import_extra(const char* module, const char* package, const char* extra, const char* what) {
    Ref found(PyImport_ImportModule(module));
    if (found) return found;
    // Only a missing package is ours to explain; an error inside an installed one is its own.
    if (!PyErr_ExceptionMatches(PyExc_ImportError)) throw PyError{};
    Ref cause = take_pending_exception();
    Ref message(PyUnicode_FromFormat(
        "%s needs the optional package %s: install it with pip install 'kestrane[%s]'", what,
        package, extra));
    if (message) set_error_with_cause(PyExc_ImportError, message.get(), std::move(cause));
    throw PyError{};
}

}  // namespace kestrane::py
