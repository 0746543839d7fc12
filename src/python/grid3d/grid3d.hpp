// Registration routines of the 3D grid family's classes and functions.
#pragma once

#include "python/runtime/call.hpp"

namespace kestrane::py {

// save_vtk of QField3D (a method) and of DisclinationLine (static, for a list of lines).
PyObject* q_save_vtk(Call& c);
PyObject* lines_save_vtk(Call& c);
extern const char q_save_vtk_doc[];
extern const char lines_save_vtk_doc[];

// The docstring of a 3D run: `head`, then what start_step and progress do.
const char* run3d_doc(const char* head);

void register_params3d(PyObject* module);
void register_qfield3d(PyObject* module);
void register_velocity_field3d(PyObject* module);
void register_scalar_field3d(PyObject* module);
void register_run3d_classes(PyObject* module);          // SnapStats3D
void register_bech3d_classes(PyObject* module);         // BechStats3D
void register_disclination_classes(PyObject* module);  // DisclinationLine, DisclinationEvent
void register_run_dry_3d(PyObject* module);            // run_dry_active_nematic_3d
void register_run_bech_3d(PyObject* module);           // run_bech_3d

}  // namespace kestrane::py
