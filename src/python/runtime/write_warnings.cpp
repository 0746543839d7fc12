/*
 * Turns a run's WriteFailures into Python: each message becomes a RuntimeWarning, in order, and a
 * run that lost every snapshot becomes an OSError quoting the first message. Messages are decoded
 * with the filesystem encoding, so undecodable path bytes survive.
 */
#include "python/runtime/write_warnings.hpp"

#include <string>

namespace kestrane::py {

namespace {

// A message holds a path as the system names it: decoded as open() decodes names.
Ref message_text(const std::string& message) {
    return own(PyUnicode_DecodeFSDefaultAndSize(message.data(),
                                                static_cast<Py_ssize_t>(message.size())));
}

}  // namespace

void warn_write_failures(const WriteFailures& failures) {
    for (const std::string& message : failures.messages) {
        Ref text = message_text(message);
        if (PyErr_WarnFormat(PyExc_RuntimeWarning, 1, "%U", text.get()) != 0) throw PyError{};
    }
}

void warn_write_failures_keeping_exception(const WriteFailures& failures) {
    if (failures.messages.empty()) return;
    PyObject *type, *value, *traceback;
    // The pending exception is set aside while the warnings are issued and restored afterwards; a
    // warning that a filter raised is cleared so it cannot replace that exception.
    PyErr_Fetch(&type, &value, &traceback);
    try {
        warn_write_failures(failures);
    } catch (const PyError&) {
        PyErr_Clear();
    }
    PyErr_Restore(type, value, traceback);
}

void check_some_snapshot_written(const WriteFailures& failures) {
    if (!failures.every_snapshot_lost()) return;
    Ref first = message_text(failures.messages.front());
    PyErr_Format(PyExc_OSError,
                 "none of the %llu snapshots of the run could be written; the first failure: %U",
                 static_cast<unsigned long long>(failures.snapshots), first.get());
    throw PyError{};
}

}  // namespace kestrane::py
