// Binding of Python call arguments to a callable's parameters, and the trampolines that
// turn handlers into C API entry points.
//
// A handler is `PyObject* handler(Call& call)`: it converts its arguments through the Call
// (in parameter order), runs library code and returns a new reference. It may throw
// anything; the trampoline maps every exception to a Python exception (errors.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "python/runtime/convert.hpp"
#include "python/runtime/errors.hpp"

namespace kestrane::py {

inline constexpr std::size_t kMaxParams = 32;

struct Signature {
    std::string display;              // "QField2D.zeros()" as messages name the callable
    std::vector<std::string> params;  // parameter names in order
    std::size_t required = 0;         // leading parameters without a default
};

// `qualified` is "name" or "Class.name"; `params` lists the parameters as the signature
// line shows them ("q, threshold=..."): a parameter with '=' is optional.
Signature make_signature(const std::string& qualified, const std::string& params);

// Converts with the "argument '{param}': " prefix on TypeError.
template <class T>
T convert_arg(PyObject* obj, const char* param) {
    try {
        return Converter<T>::convert(obj);
    } catch (const PyError&) {
        prefix_type_error(param);
        throw;
    }
}

class Call {
public:
    Call(const Signature& signature, PyObject* self) : signature_(signature), self_(self) {}

    // Vectorcall form: positional arguments then values for `kwnames`.
    void bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
    // Tuple-and-dict form (constructors).
    void bind(PyObject* args, PyObject* kwargs);

    PyObject* self() const { return self_; }
    bool given(std::size_t i) const { return bound_[i] != nullptr; }
    PyObject* bound(std::size_t i) const { return bound_[i]; }

    template <class T>
    T get(std::size_t i) {
        return convert_arg<T>(bound_[i], signature_.params[i].c_str());
    }

    // For an optional parameter: `fallback` when it was left out.
    template <class T>
    T get(std::size_t i, T fallback) {
        return given(i) ? get<T>(i) : std::move(fallback);
    }

    // Every parameter, converted in order. An optional parameter left out takes T{}, so this
    // serves only where that is its documented default (0, None, False).
    template <class... T>
    std::tuple<T...> args() {
        return args_from<T...>(std::index_sequence_for<T...>{});
    }

private:
    template <class... T, std::size_t... I>
    std::tuple<T...> args_from(std::index_sequence<I...>) {
        return std::tuple<T...>{get_or_empty<T>(I)...};  // braced: converted left to right
    }
    template <class T>
    T get_or_empty(std::size_t i) {
        if constexpr (std::is_default_constructible_v<T>) {
            if (!given(i)) return T{};
        }
        return get<T>(i);
    }
    void place(PyObject* name, PyObject* value, std::size_t nargs);
    void check_complete();
    [[noreturn]] void too_many(std::size_t given);

    const Signature& signature_;
    PyObject* self_;
    std::array<PyObject*, kMaxParams> bound_{};
    // Keyword values bound from a dict: a conversion can run Python code that empties the
    // dict, so the call holds its own references to them.
    std::array<Ref, kMaxParams> held_{};
};

using Handler = PyObject* (*)(Call&);

// Runs a handler with binding and error translation; throws nothing but the unwinding of a
// thread the interpreter ends at exit.
PyObject* invoke(const Signature& signature, Handler handler, PyObject* self,
                 PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* invoke_new(const Signature& signature, Handler handler, PyObject* type,
                     PyObject* args, PyObject* kwargs);

// Each handler's signature, filled when its table entry is made.
template <Handler H>
inline Signature signature_of{};

template <Handler H>
PyObject* fastcall(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return invoke(signature_of<H>, H, self, args, nargs, kwnames);
}

template <Handler H>
PyObject* tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return invoke_new(signature_of<H>, H, reinterpret_cast<PyObject*>(type), args, kwargs);
}

// Docstrings live for the whole process: the interpreter keeps pointers into them.
const char* keep(std::string text);

// "name(params)\n--\n\n" + doc: the interpreter reads the first line as the text signature.
std::string signed_doc(const std::string& name, const std::string& params, const char* doc);

enum class Binding { Function, Method, Static };

// One table entry per Python callable.
template <Handler H>
PyMethodDef entry(Binding binding, const char* owner, const char* name, const char* params,
                  const char* doc) {
    std::string qualified = owner[0] != '\0' ? std::string(owner) + "." + name : name;
    signature_of<H> = make_signature(qualified, params);
    std::string shown = params;
    if (binding == Binding::Method) shown = shown.empty() ? "$self" : "$self, " + shown;
    int flags = METH_FASTCALL | METH_KEYWORDS;
    if (binding == Binding::Static) flags |= METH_STATIC;
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fastcall<H>)), flags,
            keep(signed_doc(name, shown, doc))};
}

template <Handler H>
PyMethodDef function(const char* name, const char* params, const char* doc) {
    return entry<H>(Binding::Function, "", name, params, doc);
}

}  // namespace kestrane::py
