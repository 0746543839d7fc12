// Registration routines of the 2D grid family's classes and functions.
#pragma once

#include <cstdint>

#include "python/runtime/call.hpp"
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

// save_vtk of the three 2D fields (methods), their docstrings and the paragraph they end with.
PyObject* q2d_save_vtk(Call& c);
PyObject* scalar2d_save_vtk(Call& c);
PyObject* velocity2d_save_vtk(Call& c);
extern const char q2d_save_vtk_doc[];
extern const char scalar2d_save_vtk_doc[];
extern const char velocity2d_save_vtk_doc[];
const char* save_vtk_doc_2d(const char* head);

// QField2D.defects: the scan as an (n, 3) array (x, y, charge).
PyObject* q2d_defects(Call& c);
extern const char q2d_defects_doc[];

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
