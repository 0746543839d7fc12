// Registration routines of the 2D grid family's classes and functions.
#pragma once

#include "python/runtime/python.hpp"

namespace kestrane::py {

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
