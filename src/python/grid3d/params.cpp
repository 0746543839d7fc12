// ActiveNematicParams3D.
#include "core/params3d.hpp"

#include "core/format.hpp"
#include "python/grid3d/grid3d.hpp"
#include "python/param_common.hpp"
#include "python/runtime/classdef.hpp"
#include "python/runtime/pickle.hpp"

namespace kestrane::py {

namespace {

using T = ActiveNematicParams3D;
using u64 = std::uint64_t;
using opt = std::optional<double>;

// Reads arguments by position index in the order of the constructor signature given to
// constructor<T, construct> below. Indices 0 to 20 have no default; 21 onward do.
PyObject* construct(Call& c) {
    T p;
    p.nx = c.get<u64>(0);
    p.ny = c.get<u64>(1);
    p.nz = c.get<u64>(2);
    p.dx = c.get<double>(3);
    p.dt = c.get<double>(4);
    p.k_r = c.get<double>(5);
    p.gamma_r = c.get<double>(6);
    p.zeta_eff = c.get<double>(7);
    p.eta = c.get<double>(8);
    p.a_landau = c.get<double>(9);
    p.c_landau = c.get<double>(10);
    p.b_landau = c.get<double>(11);
    p.lambda_ = c.get<double>(12);
    p.k_l = c.get<double>(13);
    p.gamma_l = c.get<double>(14);
    p.xi_l = c.get<double>(15);
    p.chi_ms = c.get<double>(16);
    p.kappa_ch = c.get<double>(17);
    p.a_ch = c.get<double>(18);
    p.b_ch = c.get<double>(19);
    p.m_l = c.get<double>(20);
    // These defaults (0.0, 1.0, 1.0, 0.0) must stay equal to the ones written in the signature
    // string.
    p.chi_a = c.get<double>(21, 0.0);
    p.b0 = c.get<double>(22, 1.0);
    p.omega_b = c.get<double>(23, 1.0);
    p.noise_amp = c.get<double>(24, 0.0);
    // The three electric-field values accept None. None and omission both become 0.0, so the two
    // cannot be told apart afterwards.
    p.epsilon_a = c.get<opt>(25, std::nullopt).value_or(0.0);
    p.e0 = c.get<opt>(26, std::nullopt).value_or(0.0);
    p.omega_e = c.get<opt>(27, std::nullopt).value_or(0.0);
    // kappa_w, kappa_bar_g and epsilon_ch are not constructor arguments. They are fixed here and
    // can differ from these values only through pickled state.
    p.kappa_w = 0.0;
    p.kappa_bar_g = 0.0;
    p.epsilon_ch = 1.0;
    // Validation runs after every member, the fixed ones included, has been assigned.
    validate_or_raise(p);
    return wrap(std::move(p));
}

// The repr shows the derived a_eff() and pi_number() alongside zeta_eff, all to four decimals.
std::string repr(const T& p) {
    return "ActiveNematicParams3D(nx=" + std::to_string(p.nx) + ", ny=" + std::to_string(p.ny) +
           ", nz=" + std::to_string(p.nz) + ", zeta_eff=" + format_fixed(p.zeta_eff, 4) +
           ", a_eff=" + format_fixed(p.a_eff(), 4) + ", Pi=" + format_fixed(p.pi_number(), 4) + ")";
}

// nx, ny, nz, dt, zeta_eff and noise_amp are writable from Python; the rest are read-only.
// epsilon_a, e0, omega_e, kappa_w, kappa_bar_g and epsilon_ch have no attribute here at all.
ClassSpec describe() {
    ClassSpec spec{
        "ActiveNematicParams3D",
        keep(std::string("All physical and numerical parameters for the 3D active nematic "
                         "simulation.\n\n") +
             param_doc::units + "\n\n" + param_doc::electric_field),
        parameter_methods<T>(
            "Construct the default test parameter set (16x16x16 grid, active turbulent phase)."),
        {
            writable<&T::nx>("nx", param_doc::nx),
            writable<&T::ny>("ny", param_doc::ny),
            writable<&T::nz>("nz", param_doc::nz),
            field<&T::dx>("dx", param_doc::dx),
            writable<&T::dt>("dt", param_doc::dt),
            field<&T::k_r>("k_r", param_doc::k_r),
            field<&T::gamma_r>("gamma_r", param_doc::gamma_r),
            writable<&T::zeta_eff>("zeta_eff", param_doc::zeta_eff),
            field<&T::eta>("eta", param_doc::eta),
            field<&T::a_landau>("a_landau", param_doc::a_landau),
            field<&T::c_landau>("c_landau", param_doc::c_landau),
            field<&T::b_landau>("b_landau", param_doc::b_landau),
            field<&T::lambda_>("lambda_", param_doc::lambda_),
            writable<&T::noise_amp>("noise_amp", param_doc::noise_amp),
            field<&T::chi_a>("chi_a", param_doc::chi_a),
            field<&T::b0>("b0", param_doc::b0),
            field<&T::omega_b>("omega_b", param_doc::omega_b),
            field<&T::k_l>("k_l", param_doc::k_l),
            field<&T::gamma_l>("gamma_l", param_doc::gamma_l),
            field<&T::xi_l>("xi_l", param_doc::xi_l_3d),
            field<&T::chi_ms>("chi_ms", param_doc::chi_ms),
            field<&T::kappa_ch>("kappa_ch", param_doc::kappa_ch),
            field<&T::a_ch>("a_ch", param_doc::a_ch),
            field<&T::b_ch>("b_ch", param_doc::b_ch),
            field<&T::m_l>("m_l", param_doc::m_l),
        },
        {{Py_tp_repr, reinterpret_cast<void*>(&repr_slot<T, repr>)}},
        "",
    };
    // The signature's order sets the get indices in construct. The travel name list below has its
    // own order, with noise_amp before k_l, and must match its member template list instead.
    spec.slots.push_back(constructor<T, construct>(
        spec,
        "nx, ny, nz, dx, dt, k_r, gamma_r, zeta_eff, eta, a_landau, c_landau, b_landau, lambda_, "
        "k_l, gamma_l, xi_l, chi_ms, kappa_ch, a_ch, b_ch, m_l, chi_a=0.0, b0=1.0, omega_b=1.0, "
        "noise_amp=0.0, epsilon_a=None, e0=None, omega_e=None"));
    // Every member travels, those Python does not show included, and is restored as it was
    // (setters do not validate, so neither does the way back).
    travels_as_members<T, &T::nx, &T::ny, &T::nz, &T::dx, &T::dt, &T::k_r, &T::gamma_r,
                       &T::zeta_eff, &T::eta, &T::a_landau, &T::c_landau, &T::b_landau,
                       &T::lambda_, &T::noise_amp, &T::chi_a, &T::b0, &T::omega_b, &T::epsilon_a,
                       &T::e0, &T::omega_e, &T::k_l, &T::gamma_l, &T::xi_l, &T::chi_ms,
                       &T::kappa_ch, &T::a_ch, &T::b_ch, &T::m_l, &T::kappa_w, &T::kappa_bar_g,
                       &T::epsilon_ch>(
        spec,
        "nx, ny, nz, dx, dt, k_r, gamma_r, zeta_eff, eta, a_landau, c_landau, b_landau, lambda_, "
        "noise_amp, chi_a, b0, omega_b, epsilon_a, e0, omega_e, k_l, gamma_l, xi_l, chi_ms, "
        "kappa_ch, a_ch, b_ch, m_l, kappa_w, kappa_bar_g, epsilon_ch");
    return spec;
}

}  // namespace

// Registers the class under the same name that its repr prints.
void register_params3d(PyObject* module) {
    register_class<ActiveNematicParams3D>(module, "ActiveNematicParams3D", describe);
}

}  // namespace kestrane::py
