// What ActiveNematicParams and ActiveNematicParams3D share in Python: what each member means
// (its symbol, role and units, for the attribute docstrings), the check and the derived
// quantities.
#pragma once

#include <vector>

#include "python/runtime/classdef.hpp"

namespace kestrane::py {

namespace param_doc {

// The units legend that the class docstrings carry.
inline constexpr char units[] =
    "Units: the model is written in simulation units. L is the unit of the grid spacing\n"
    "`dx`, T the unit of the time step `dt` and E the unit of the Landau coefficients (an\n"
    "energy density, also the unit of stresses). Each attribute's docstring gives its symbol\n"
    "and, in brackets, its units.";

// The derived quantities and the check.
inline constexpr char defect_length[] = "Defect length scale ld = sqrt(K_r / zeta_eff).";
// The same docstrings serve both parameter classes through parameter_methods.
inline constexpr char pi_number[] =
    "Dimensionless existence condition Pi = K_r / (Gamma_l * eta * K_l).";
// Example by this formula: a_landau = -1 and zeta_eff = 0.4 give a_eff = -1.2.
inline constexpr char a_eff[] = "Effective Landau parameter a_eff = a_landau - zeta_eff / 2.";
inline constexpr char ch_coherence_length[] =
    "Cahn-Hilliard coherence length xi_CH = sqrt(kappa_ch / a_ch).";
// Example by this formula: a_ch = 1 and b_ch = 4 give phi_eq = 0.5.
inline constexpr char phi_eq[] = "Equilibrium lipid fraction phi_eq = sqrt(a_ch / b_ch).";
inline constexpr char validate[] = "Validate that parameters are physically reasonable.";

// nx, ny, dx and dt apply to both grids; nz has meaning only for the 3D set.
inline constexpr char nx[] = "N_x, grid vertices along x [count].";
inline constexpr char ny[] = "N_y, grid vertices along y [count].";
inline constexpr char nz[] = "N_z, grid vertices along z [count].";
inline constexpr char dx[] = "Grid spacing dx, the same along every axis [L].";
inline constexpr char dt[] = "Time step dt [T].";
inline constexpr char k_r[] =
    "Frank elastic constant K_r of the order tensor: the molecular field holds K_r lap Q\n"
    "[E L^2].";
inline constexpr char gamma_r[] =
    "Rotational mobility Gamma_r of the order tensor: dQ/dt = Gamma_r H [1/(E T)].";
inline constexpr char zeta_eff[] =
    "Effective activity zeta_eff: lowers the quadratic Landau coefficient to\n"
    "a_eff = a_landau - zeta_eff / 2 and scales the active stress, whose force is\n"
    "-zeta_eff div Q [E].";
inline constexpr char eta[] = "Solvent viscosity eta of the Stokes flow [E T].";
inline constexpr char a_landau[] =
    "Quadratic Landau coefficient A; negative values order the nematic [E].";
inline constexpr char b_landau[] =
    "Cubic Landau coefficient B: the molecular field holds -3B (Q^2 - tr(Q^2) I / 3) [E].";
inline constexpr char c_landau[] = "Quartic Landau coefficient C, positive [E].";
inline constexpr char lambda_[] =
    "Flow-alignment parameter lambda of the co-rotation term [dimensionless].";
inline constexpr char k_l[] =
    "Elastic constant K_l of the lipid order; enters only pi_number() [E L^2].";
inline constexpr char gamma_l[] =
    "Rotational mobility Gamma_l of the lipid order; enters only pi_number() [1/(E T)].";
// xi_l has two docstrings: the 2D class uses the transfer-map one and the 3D class this one.
inline constexpr char xi_l_2d[] =
    "Range xi_l of the K0 transfer map from the rotor field to the lipid field [L].";
// The 3D text says xi_l is validated but read by no 3D computation.
inline constexpr char xi_l_3d[] =
    "Range xi_l of the lipid transfer map; validated, read by no 3D computation [L].";
// The sqrt(dt) factor keeps the noise variance per unit time independent of the step size.
inline constexpr char noise_amp[] =
    "Thermal noise amplitude: every step adds noise_amp sqrt(dt) N(0, 1) to each stored\n"
    "component of Q [1/sqrt(T)].";
inline constexpr char chi_ms[] =
    "Maier-Saupe coupling chi between the lipid fraction phi and the order: the chemical\n"
    "potential holds -chi tr(Q^2) [E].";
inline constexpr char kappa_ch[] =
    "Cahn-Hilliard gradient coefficient kappa: the chemical potential holds\n"
    "-kappa lap phi [E L^2].";
inline constexpr char a_ch[] =
    "Cahn-Hilliard linear coefficient a: the chemical potential holds a phi [E].";
inline constexpr char b_ch[] =
    "Cahn-Hilliard cubic coefficient b: the chemical potential holds b phi^3 [E].";
inline constexpr char m_l[] =
    "Mobility M of the lipid fraction: dphi/dt = M lap mu [L^2/(E T)].";
inline constexpr char chi_a[] =
    "Magnetic anisotropy chi_a: the rotating magnetic field adds chi_a b0^2 (b b - I/3)\n"
    "to the molecular field, b its unit direction [E per squared field unit].";
inline constexpr char b0[] = "Amplitude B_0 of the rotating magnetic field [field unit].";
// Documents the constructor-only arguments epsilon_a, e0 and omega_e, which have no attribute
// docstrings of their own.
inline constexpr char electric_field[] =
    "The rotating electric field is set through the constructor only: `epsilon_a` its\n"
    "dielectric anisotropy, `e0` its amplitude and `omega_e` its angular frequency [1/T]; it\n"
    "adds epsilon_a e0^2 (e e - I/3) to the molecular field like the magnetic one.";
inline constexpr char omega_b[] =
    "Angular frequency omega_B of the magnetic field, turning in the xy plane [1/T].";

}  // namespace param_doc

// A set's check, raising ValueError with the first failure.
template <class T>
void validate_or_raise(const T& p) {
    // validate() returns an optional error, and only its first failure is raised.
    if (auto error = p.validate()) raise_error(*error);
}

template <class T>
PyObject* validate_params(Call& c) {
    // The borrow of self lasts only while the check runs; on success the method returns None.
    validate_or_raise(*Shared<T>(c.self()));
    return none();
}

template <class T>
PyObject* default_params(Call&) {
    // Static method: it needs no instance, and returns a new object wrapping T::default_test().
    return wrap(T::default_test());
}

// default_test, the derived quantities and validate, in this order.
template <class T>
std::vector<PyMethodDef> parameter_methods(const char* default_test_doc) {
    // Every derived quantity and validate take no parameters ("") and bind to the instance;
    // default_test is static.
    return {
        static_method<T, default_params<T>>("default_test", "", default_test_doc),
        method<T, derived<T, &T::defect_length>>("defect_length", "", param_doc::defect_length),
        method<T, derived<T, &T::pi_number>>("pi_number", "", param_doc::pi_number),
        method<T, derived<T, &T::a_eff>>("a_eff", "", param_doc::a_eff),
        method<T, derived<T, &T::ch_coherence_length>>("ch_coherence_length", "",
                                                       param_doc::ch_coherence_length),
        method<T, derived<T, &T::phi_eq>>("phi_eq", "", param_doc::phi_eq),
        method<T, validate_params<T>>("validate", "", param_doc::validate),
    };
}

}  // namespace kestrane::py
