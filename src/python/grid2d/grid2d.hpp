// Registration routines of the 2D grid family's classes and functions.
#pragma once

#include <cstdint>

#include "python/runtime/ref.hpp"

namespace kestrane::py {

// A restored statistics record whose sign counts do not add up to its defect count is
// refused: every scan gives each detection one sign.
template <class Stats>
void check_sign_counts(const Stats& s) {
    if (s.n_plus > s.n_defects || s.n_minus != s.n_defects - s.n_plus) {
        raise(PyExc_ValueError, "n_plus and n_minus must add up to n_defects");
    }
}

void register_params2d(PyObject* module);
void register_qfield2d(PyObject* module);
void register_scalar_field2d(PyObject* module);
void register_velocity_field2d(PyObject* module);
void register_snapstats(PyObject* module);
void register_bechstats(PyObject* module);
void register_defectinfo(PyObject* module);
void register_run_dry(PyObject* module);          // run_dry_active_nematic
void register_run_bech(PyObject* module);
void register_k0_convolution(PyObject* module);
void register_ch_step_etd(PyObject* module);
void register_run_hydro(PyObject* module);        // run_active_nematic_hydro
void register_stokes_solve(PyObject* module);
void register_scan_defects(PyObject* module);

}  // namespace kestrane::py
