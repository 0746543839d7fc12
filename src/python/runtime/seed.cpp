/*
 * Turns the `seed` keyword into a SeedArg: None gives an empty value, and any object with
 * __index__ gives its integer when it fits in 64 unsigned bits. Every other input ends in
 * TypeError or ValueError.
 */
#include "python/runtime/seed.hpp"

#include "python/runtime/errors.hpp"

namespace kestrane::py {

const char seed_doc[] =
    "`seed` is None (the default: the documented noise, the same for every run of one set-up)\n"
    "or an integer from 0 to 2**64 - 1 that keys the thermal noise: runs with different seeds\n"
    "draw independent noise, runs with the same seed the same noise. It changes nothing when\n"
    "noise_amp is 0.";

SeedArg Converter<SeedArg>::convert(PyObject* obj) {
    if (obj == Py_None) return {};
    // Checked before PyNumber_Index, which would take True and False as 1 and 0.
    if (PyBool_Check(obj)) raise(PyExc_TypeError, "seed must be None or an int, got 'bool'");
    Ref index(PyNumber_Index(obj));
    if (!index) {
        PyErr_Clear();
        raise(PyExc_TypeError, "seed must be None or an int, got '" + type_name(obj) + "'");
    }
    const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
    // The converted -1 is also 2**64 - 1, a valid seed, so only a pending error marks a negative
    // or too large integer.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        raise(PyExc_ValueError, "seed must lie in [0, 2**64 - 1]");
    }
    return {value};
}

}  // namespace kestrane::py
