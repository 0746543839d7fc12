// ActiveNematicParams.
#include "core/params2d.hpp"

#include "core/field2d.hpp"
#include "core/format.hpp"
#include "python/grid2d/grid2d.hpp"
#include "python/param_common.hpp"
#include "python/runtime/classdef.hpp"
#include "python/runtime/pickle.hpp"

namespace kestrane::py {

namespace {

using T = ActiveNematicParams;
using u64 = std::uint64_t;

// The constructor reads twenty arguments by position. The first fourteen are required, and the
// last six default to 0.0, 0.5, 1.0, 1.0, 1.0 and 0.1, matching the signature string.
PyObject* construct(Call& c) {
    T p;
    p.nx = c.get<u64>(0);
    p.ny = c.get<u64>(1);
    p.dx = c.get<double>(2);
    p.dt = c.get<double>(3);
    p.k_r = c.get<double>(4);
    p.gamma_r = c.get<double>(5);
    p.zeta_eff = c.get<double>(6);
    p.eta = c.get<double>(7);
    p.a_landau = c.get<double>(8);
    p.c_landau = c.get<double>(9);
    p.lambda_ = c.get<double>(10);
    p.k_l = c.get<double>(11);
    p.gamma_l = c.get<double>(12);
    p.xi_l = c.get<double>(13);
    // From this index on, a missing argument takes the default given in the second argument to
    // get.
    p.noise_amp = c.get<double>(14, 0.0);
    p.chi_ms = c.get<double>(15, 0.5);
    p.kappa_ch = c.get<double>(16, 1.0);
    p.a_ch = c.get<double>(17, 1.0);
    p.b_ch = c.get<double>(18, 1.0);
    p.m_l = c.get<double>(19, 0.1);
    // The full set is validated before wrapping, so an invalid combination raises before any
    // object reaches Python.
    validate_or_raise(p);
    return wrap(std::move(p));
}

// The getter returns None when no activity map is set; otherwise it returns a Python list of the
// map's values.
PyObject* get_zeta_field(const T& p) {
    if (!p.zeta_field) return none();
    return list_of(*p.zeta_field);
}

// The setter converts the value to a 1D array before taking exclusive access to the parameter set.
// An empty array clears the map and returns without further checks.
void set_zeta_field(PyObject* self, PyObject* value) {
    Array<1> arr = convert_arg<Array<1>>(value, "arr");
    Exclusive<T> p(self);
    if (arr.in.values.empty()) {
        p->zeta_field.reset();
        return;
    }
    // A non-contiguous array is refused before its length is compared.
    if (!arr.in.contiguous) raise(PyExc_ValueError, "zeta_field must be contiguous");
    std::size_t n;
    // An overflowing vertex count matches no length; the message states the true product.
    if (__builtin_mul_overflow(p->nx, p->ny, &n) || arr.in.values.size() != n) {
        raise(PyExc_ValueError, "zeta_field length " + std::to_string(arr.in.values.size()) +
                                    " must equal nx*ny = " + exact_product(p->nx, p->ny));
    }
    // The map is stored first, and then the whole set is validated with it in place. A failure
    // raises ValueError that carries the error's debug text.
    p->zeta_field = std::move(arr.in.values);
    if (auto error = p->validate()) {
        raise(PyExc_ValueError, "invalid params after set_zeta_field: " + error->debug());
    }
}

// Besides the stored nx, ny and zeta_eff, the repr shows a_eff and the Pi number, which are
// computed from the set on each call.
std::string repr(const T& p) {
    return "ActiveNematicParams(nx=" + std::to_string(p.nx) + ", ny=" + std::to_string(p.ny) +
           ", zeta_eff=" + format_fixed(p.zeta_eff, 4) + ", a_eff=" + format_fixed(p.a_eff(), 4) +
           ", Pi=" + format_fixed(p.pi_number(), 4) + ")";
}

// Builds the ActiveNematicParams spec. Members listed through writable can be assigned from
// Python, the rest are listed through field, and zeta_field has its own getter and setter pair.
ClassSpec describe() {
    ClassSpec spec{
        "ActiveNematicParams",
        keep(std::string("All physical and numerical parameters for the active nematic "
                         "simulation.\n\n") +
             param_doc::units),
        parameter_methods<T>(
            "Construct the default test parameter set (64x64 grid)."),
        {
            writable<&T::nx>("nx", param_doc::nx),
            writable<&T::ny>("ny", param_doc::ny),
            field<&T::dx>("dx", param_doc::dx),
            writable<&T::dt>("dt", param_doc::dt),
            field<&T::k_r>("k_r", param_doc::k_r),
            field<&T::gamma_r>("gamma_r", param_doc::gamma_r),
            writable<&T::zeta_eff>("zeta_eff", param_doc::zeta_eff),
            field<&T::eta>("eta", param_doc::eta),
            field<&T::a_landau>("a_landau", param_doc::a_landau),
            field<&T::c_landau>("c_landau", param_doc::c_landau),
            field<&T::lambda_>("lambda_", param_doc::lambda_),
            field<&T::k_l>("k_l", param_doc::k_l),
            field<&T::gamma_l>("gamma_l", param_doc::gamma_l),
            field<&T::xi_l>("xi_l", param_doc::xi_l_2d),
            writable<&T::noise_amp>("noise_amp", param_doc::noise_amp),
            writable<&T::chi_ms>("chi_ms", param_doc::chi_ms),
            writable<&T::kappa_ch>("kappa_ch", param_doc::kappa_ch),
            writable<&T::a_ch>("a_ch", param_doc::a_ch),
            writable<&T::b_ch>("b_ch", param_doc::b_ch),
            writable<&T::m_l>("m_l", param_doc::m_l),
            property<T, get_zeta_field, set_zeta_field>(
                "zeta_field",
                "Per-vertex spatial activity field ζ(x) (length nx*ny, row-major i*ny+j),\n"
                "or None when the scalar zeta_eff is used uniformly.\n\n"
                "Set the spatial activity field ζ(x). Length must equal nx*ny; an empty\n"
                "array clears it (revert to the scalar zeta_eff in the active stress)."),
        },
        {{Py_tp_repr, reinterpret_cast<void*>(&repr_slot<T, repr>)}},
        "",
    };
    // The constructor slot is added after the spec is built, because constructor takes the spec
    // itself.
    spec.slots.push_back(constructor<T, construct>(
        spec,
        "nx, ny, dx, dt, k_r, gamma_r, zeta_eff, eta, a_landau, c_landau, lambda_, k_l, gamma_l, "
        "xi_l, noise_amp=0.0, chi_ms=0.5, kappa_ch=1.0, a_ch=1.0, b_ch=1.0, m_l=0.1"));
    // Every member travels, the activity map included, and is restored as it was: values
    // stored through the setters are not validated, so neither are they on the way back.
    travels_as_members<T, &T::nx, &T::ny, &T::dx, &T::dt, &T::k_r, &T::gamma_r, &T::zeta_eff,
                       &T::eta, &T::a_landau, &T::c_landau, &T::lambda_, &T::k_l, &T::gamma_l,
                       &T::xi_l, &T::noise_amp, &T::chi_ms, &T::kappa_ch, &T::a_ch, &T::b_ch,
                       &T::m_l, &T::zeta_field>(
        spec,
        "nx, ny, dx, dt, k_r, gamma_r, zeta_eff, eta, a_landau, c_landau, lambda_, k_l, gamma_l, "
        "xi_l, noise_amp, chi_ms, kappa_ch, a_ch, b_ch, m_l, zeta_field");
    return spec;
}

}  // namespace

// Registers ActiveNematicParams with describe supplying its spec.
void register_params2d(PyObject* module) {
    register_class<ActiveNematicParams>(module, "ActiveNematicParams", describe);
}

}  // namespace kestrane::py
