/*
 * Binds the arguments of a Python call to a callable's named parameters and raises TypeError with
 * messages in the interpreter's own style. make_signature parses a callable's parameter text once
 * into names and a required count. Call::bind then fills slots in order: positional arguments
 * first, keywords next through place(), which matches names and rejects duplicates, and
 * check_complete() last, which lists any required parameter still empty. invoke and invoke_new
 * build a Call, bind it and run the handler inside guarded(), so a thrown exception becomes a
 * Python error and a nullptr return. keep() holds docstring text for the whole process.
 */
#include "python/runtime/call.hpp"

#include <deque>

namespace kestrane::py {

// Example: "q, threshold=0.5, flag" gives params {q, threshold, flag} and required 1, because
// counting stops at the first optional parameter. The run_dry_active_nematic_3d text gives nine
// names and required 6. An empty text gives no parameters and display "name()".
Signature make_signature(const std::string& qualified, const std::string& params) {
    Signature sig;
    sig.display = qualified + "()";
    std::size_t start = 0;
    bool optional_seen = false;
    while (start < params.size()) {
        std::size_t end = params.find(',', start);
        if (end == std::string::npos) end = params.size();
        std::string item = params.substr(start, end - start);
        // Leading spaces are dropped, so ", " separators work; trailing spaces are trimmed only
        // for a parameter without '='.
        item.erase(0, item.find_first_not_of(' '));
        std::size_t eq = item.find('=');
        bool optional = eq != std::string::npos;
        sig.params.push_back(item.substr(0, optional ? eq : item.find_last_not_of(' ') + 1));
        if (!optional && !optional_seen) sig.required = sig.params.size();
        optional_seen = optional_seen || optional;
        start = end + 1;
    }
    // bound_ and held_ are fixed arrays of kMaxParams slots, so a longer list would index past
    // them.
    if (sig.params.size() > kMaxParams) internal_failure("too many parameters for " + qualified);
    return sig;
}

static std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Example: required 6, max 9 and 10 given reads "takes from 6 to 9 positional arguments but 10
// were given"; with required equal to max only one count is shown.
void Call::too_many(std::size_t given) {
    const std::size_t max = signature_.params.size();
    std::string message = signature_.display + " takes ";
    if (signature_.required == max) {
        message += std::to_string(max);
    } else {
        message += "from " + std::to_string(signature_.required) + " to " + std::to_string(max);
    }
    message += " positional arguments but " + std::to_string(given) +
               (given == 1 ? " was given" : " were given");
    raise(PyExc_TypeError, message);
}

// Linear search by name; a keyword naming a slot already filled positionally (i < nargs) or by an
// earlier keyword raises TypeError.
void Call::place(PyObject* name, PyObject* value, std::size_t nargs) {
    for (std::size_t i = 0; i < signature_.params.size(); ++i) {
        if (PyUnicode_CompareWithASCIIString(name, signature_.params[i].c_str()) != 0) continue;
        if (bound_[i] != nullptr || i < nargs) {
            raise(PyExc_TypeError, signature_.display + " got multiple values for argument '" +
                                       signature_.params[i] + "'");
        }
        bound_[i] = value;
        return;
    }
    // Formatted by the interpreter, so a name with no UTF-8 form still makes a message.
    Ref message = own(PyUnicode_FromFormat("%s got an unexpected keyword argument '%U'",
                                           signature_.display.c_str(), name));
    PyErr_SetObject(PyExc_TypeError, message.get());
    throw PyError{};
}

// Only the leading `required` slots are checked; optional ones may stay nullptr. Names are joined
// as 'a', then 'a' and 'b', then 'a', 'b', and 'c'.
void Call::check_complete() {
    std::vector<std::string> missing;
    for (std::size_t i = 0; i < signature_.required; ++i) {
        if (bound_[i] == nullptr) missing.push_back("'" + signature_.params[i] + "'");
    }
    if (missing.empty()) return;
    std::string names;
    if (missing.size() == 1) {
        names = missing[0];
    } else if (missing.size() == 2) {
        names = missing[0] + " and " + missing[1];
    } else {
        for (std::size_t k = 0; k + 1 < missing.size(); ++k) names += missing[k] + ", ";
        names += "and " + missing.back();
    }
    raise(PyExc_TypeError, signature_.display + " missing " +
                               plural(missing.size(), "required positional argument: ",
                                      "required positional arguments: ") +
                               names);
}

// In the vectorcall layout the keyword values follow the positional ones in `args`, so value k
// sits at nargs + k.
void Call::bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const auto given = static_cast<std::size_t>(nargs);
    if (given > signature_.params.size()) too_many(given);
    for (std::size_t i = 0; i < given; ++i) bound_[i] = args[i];
    if (kwnames != nullptr) {
        Py_ssize_t nkw = PyTuple_Size(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            place(PyTuple_GetItem(kwnames, k), args[nargs + k], given);
        }
    }
    check_complete();
}

void Call::bind(PyObject* args, PyObject* kwargs) {
    // PyTuple_Size and PyTuple_GetItem borrow, and the tuple keeps the positional values alive for
    // the call.
    const auto given = static_cast<std::size_t>(PyTuple_Size(args));
    if (given > signature_.params.size()) too_many(given);
    for (std::size_t i = 0; i < given; ++i) {
        bound_[i] = PyTuple_GetItem(args, static_cast<Py_ssize_t>(i));
    }
    if (kwargs != nullptr) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(kwargs, &pos, &key, &value)) place(key, value, given);
        // Only slots past the positional ones can come from the dict, so only those take a
        // reference of their own.
        for (std::size_t i = given; i < signature_.params.size(); ++i) {
            if (bound_[i] != nullptr) held_[i] = Ref::borrowed(bound_[i]);
        }
    }
    check_complete();
}

PyObject* invoke(const Signature& signature, Handler handler, PyObject* self,
                 PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // The Call lives only for this invocation; its bound pointers are borrowed from the caller's
    // arguments.
    return guarded<PyObject*>(nullptr, [&] {
        Call call(signature, self);
        call.bind(args, nargs, kwnames);
        return handler(call);
    });
}

PyObject* invoke_new(const Signature& signature, Handler handler, PyObject* type,
                     PyObject* args, PyObject* kwargs) {
    return guarded<PyObject*>(nullptr, [&] {
        Call call(signature, type);
        call.bind(args, kwargs);
        return handler(call);
    });
}

// The returned pointer stays valid for the whole process, since nothing is ever removed from
// `kept`.
const char* keep(std::string text) {
    static std::deque<std::string> kept;  // deque: growing never moves earlier strings
    return kept.emplace_back(std::move(text)).c_str();
}

// Example: "zeros" with "nx, ny" gives "zeros(nx, ny)\n--\n\n" followed by the doc.
std::string signed_doc(const std::string& name, const std::string& params, const char* doc) {
    return name + "(" + params + ")\n--\n\n" + doc;
}

}  // namespace kestrane::py
