// kestrane._simd_builds(): which vector build each family of loops runs, for the tests that
// check that KESTRANE_SIMD caps them all; and the refusal of a KESTRANE_SIMD value the library
// does not know, at import, before any loop could run uncapped.
#include "confined/poisson_lanes.hpp"
#include "core/chacha_wide.hpp"
#include "core/simd.hpp"
#include "grid2d/flow_rows.hpp"
#include "grid2d/rk4_rows.hpp"
#include "grid2d/scan_rows.hpp"
#include "grid3d/step_kernels.hpp"
#include "python/families.hpp"
#include "python/runtime/call.hpp"
#include "python/runtime/classdef.hpp"
#include "python/runtime/convert.hpp"
#include "python/runtime/errors.hpp"

namespace kestrane::py {

namespace {

// The dict takes its own reference, so item is dropped on return; a failed insertion throws
// PyError.
void put(PyObject* dict, const char* key, const char* build) {
    Ref item = own(to_python(std::string(build)));
    if (PyDict_SetItemString(dict, key, item.get()) != 0) throw PyError{};
}

// The chosen solver is told apart by comparing it with each build's solver; a null solver, or one
// matching neither, reads as portable.
const char* lane_solver_build() {
    const LaneSolver chosen = lane_solver();
    if (chosen != nullptr && chosen == avx512_lane_solver()) return "avx512";
    if (chosen != nullptr && chosen == avx2_lane_solver()) return "avx2";
    return "portable";
}

// The first build whose run function is present, widest first; a null pointer means that build is
// not available.
const char* chacha_build() {
    if (avx512_chacha_run() != nullptr) return "avx512";
    if (avx2_chacha_run() != nullptr) return "avx2";
    return "portable";
}

// A fresh dict is built on each call and handed to the caller through release(); if any put
// throws, the Ref drops the dict.
PyObject* simd_builds(Call&) {
    Ref dict = own(PyDict_New());
    put(dict.get(), "cap", simd_name(simd_cap()));
    put(dict.get(), "widest", simd_name(simd_widest()));
    put(dict.get(), "grid3d_steps", grid3d::widest_kernels().name);
    put(dict.get(), "grid2d_flow", flow::widest_kernels().name);
    put(dict.get(), "grid2d_rk4", rk4::avx512_interior_rows() != nullptr ? "avx512"
                                   : rk4::avx2_interior_rows() != nullptr ? "avx2"
                                                                          : "portable");
    // Only the avx2 build is checked for the scan rows, so they report avx2 at most.
    put(dict.get(), "grid2d_scan", scan::avx2_scan_rows() != nullptr ? "avx2" : "portable");
    put(dict.get(), "random_stream", chacha_build());
    put(dict.get(), "confined_lanes", lane_solver_build());
    return dict.release();
}

}  // namespace

void register_simd_builds(PyObject* module) {
    // This check runs before the function is registered, so an unknown KESTRANE_SIMD value fails
    // the import with ImportError carrying the setting's message.
    if (const auto error = simd_setting_error()) {
        PyErr_SetString(PyExc_ImportError, error->c_str());
        throw PyError{};
    }
    register_function(module, function<simd_builds>(
                                  "_simd_builds", "",
                                  "The vector build (portable, avx2 or avx512) each family of "
                                  "loops runs, under the cap KESTRANE_SIMD ('cap') on this "
                                  "processor ('widest': the widest allowed)."));
}

}  // namespace kestrane::py
