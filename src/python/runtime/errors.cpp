#include "python/runtime/errors.hpp"

#include <new>
#include <stdexcept>

#include "core/interrupt.hpp"

namespace kestrane::py {

void raise(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    throw PyError{};
}

void raise(PyObject* type, const std::string& message) { raise(type, message.c_str()); }

namespace {

// How an InternalFailure travels (pickle, copy): as a RuntimeError with the same arguments.
// Its own class lives in no module a worker process could import it from, and a pool hands
// back only Exceptions; once it has left the call that failed it is an ordinary error.
PyObject* reduce_internal_failure(PyObject*, PyObject* failure) {
    PyObject* args = PyObject_GetAttrString(failure, "args");
    if (args == nullptr) return nullptr;
    return Py_BuildValue("(ON)", PyExc_RuntimeError, args);
}

PyMethodDef reduce_def = {"_reduce_internal_failure", reduce_internal_failure, METH_O, nullptr};

void register_reduction(PyObject* type) {
    Ref reduce = own(PyCFunction_NewEx(&reduce_def, nullptr, nullptr));
    Ref copyreg = own(PyImport_ImportModule("copyreg"));
    Ref done = own(PyObject_CallMethod(copyreg.get(), "pickle", "OO", type, reduce.get()));
}

}  // namespace

PyObject* internal_failure_type() {
    static PyObject* type = nullptr;
    if (type == nullptr) {
        PyObject* made = PyErr_NewExceptionWithDoc(
            "kestrane_runtime.InternalFailure",
            "Raised when library code fails internally.\n\n"
            "Like SystemExit, it derives from BaseException, so that it normally propagates\n"
            "to the top and ends the interpreter instead of being caught by `except Exception`.\n"
            "It pickles (and copies) as a RuntimeError with the same message: its class cannot\n"
            "be imported in another process, and worker pools hand back only Exceptions.",
            PyExc_BaseException, nullptr);
        if (made == nullptr) return nullptr;
        try {
            register_reduction(made);
        } catch (const PyError&) {
            Py_DECREF(made);
            return nullptr;
        }
        type = made;
    }
    return type;
}

Ref take_pending_exception() {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr) return Ref();
    PyErr_NormalizeException(&type, &value, &traceback);
    Ref exception(value);
    Py_XDECREF(type);
    if (traceback != nullptr && exception) PyException_SetTraceback(exception.get(), traceback);
    Py_XDECREF(traceback);
    return exception;
}

void set_error_with_cause(PyObject* type, PyObject* message, Ref cause) {
    Ref replacement(PyObject_CallFunctionObjArgs(type, message, nullptr));
    if (!replacement) return;
    if (cause) PyException_SetCause(replacement.get(), cause.release());  // steals the cause
    PyErr_SetObject(type, replacement.get());
}

void raise_error(const KestraneError& error, PyObject* type) {
    raise(type != nullptr ? type : PyExc_ValueError, error.display());
}

void set_error_from_current_exception() {
    try {
        throw;
    } catch (const PyError&) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_SystemError, "error return without exception set");
        }
    } catch (const Interrupted&) {
        // The stop check left the signal handler's exception pending.
        if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
    } catch (const InternalFailure& failure) {
        PyObject* type = internal_failure_type();
        if (type != nullptr) PyErr_SetString(type, failure.what());
    } catch (const AllocationFailure& failure) {
        PyErr_SetString(PyExc_MemoryError, failure.what());
    } catch (const std::bad_alloc&) {
        // The library names what it allocates where a size comes from the caller; any other
        // allocation is working storage of the call.
        PyErr_SetString(PyExc_MemoryError, "out of memory: library code could not allocate its "
                                           "working storage");
    } catch (const std::length_error& error) {
        // A vector longer than the address space allows: a size no allocation can meet.
        PyErr_SetString(PyExc_MemoryError, (std::string("cannot allocate library storage: ") +
                                            error.what()).c_str());
    } catch (const std::exception& other) {
        PyObject* type = internal_failure_type();
        if (type != nullptr) PyErr_SetString(type, other.what());
    } catch (...) {
        PyObject* type = internal_failure_type();
        if (type != nullptr) PyErr_SetString(type, "library code failed internally");
    }
}

}  // namespace kestrane::py
