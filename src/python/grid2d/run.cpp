// run_dry_active_nematic, scan_defects and their records SnapStats and DefectInfo.
#include "grid2d/run.hpp"

#include <cmath>
#include <numbers>

#include "core/format.hpp"
#include "grid2d/defect_scan.hpp"
#include "python/grid2d/grid2d.hpp"
#include "python/grid2d/run_outcome.hpp"
#include "python/runtime/classdef.hpp"
#include "python/runtime/pickle.hpp"
#include "python/runtime/progress.hpp"

namespace kestrane::py {

namespace {

using u64 = std::uint64_t;

std::string snap_repr(const SnapStats& s) {
    return "SnapStats(t=" + format_fixed(s.time, 3) + ", <S>=" + format_fixed(s.mean_s, 4) +
           ", n_def=" + std::to_string(s.n_defects) + ", rho_d=" + format_exp(s.defect_density, 4) + ")";
}

ClassSpec describe_snapstats() {
    using T = SnapStats;
    ClassSpec spec{
        "SnapStats",
        "Per-snapshot statistics from a simulation run.",
        {},
        {field<&T::time>("time"), field<&T::mean_s>("mean_s"), field<&T::n_defects>("n_defects"),
         field<&T::n_plus>("n_plus"), field<&T::n_minus>("n_minus"),
         field<&T::defect_density>("defect_density")},
        {{Py_tp_repr, reinterpret_cast<void*>(&repr_slot<T, snap_repr>)}},
        "",
    };
    travels_as_checked_members<T, &check_sign_counts<T>, &T::time, &T::mean_s, &T::n_defects,
                               &T::n_plus, &T::n_minus, &T::defect_density>(
        spec, "time, mean_s, n_defects, n_plus, n_minus, defect_density");
    return spec;
}

PyObject* plaquette(const Detection& d) { return tuple_of(Ref(to_python(d.i)), Ref(to_python(d.j))); }
PyObject* charge_sign(const Detection& d) { return to_python(static_cast<std::int64_t>(d.charge_sign)); }

std::string defect_repr(const Detection& d) {
    return "DefectInfo(plaquette=(" + std::to_string(d.i) + "," + std::to_string(d.j) +
           "), angle=" + format_fixed(d.angle, 3) + ", charge=" + std::to_string(d.charge_sign) + ")";
}

// The holonomy matrix travels too, though Python does not show it.
PyObject* defect_state(PyObject*, const Detection& d) {
    return tuple_of(Ref(to_python(d.i)), Ref(to_python(d.j)),
                    Ref(array_from(std::vector<double>(d.holonomy.begin(), d.holonomy.end()), {3, 3})),
                    Ref(to_python(d.angle)), Ref(to_python(static_cast<std::int64_t>(d.charge_sign))));
}

PyObject* defect_restore(Call& c) {
    auto [i, j, holonomy, angle, charge_sign] = c.args<u64, u64, Array<2, 3>, double, std::int32_t>();
    Detection d;
    if (holonomy.in.values.size() != d.holonomy.size() || holonomy.in.shape[0] != 3) {
        raise(PyExc_ValueError, "holonomy must have shape (3, 3)");
    }
    // As the scan reports a detection: a sign, an angle in [0, pi], a finite holonomy.
    if (charge_sign != 1 && charge_sign != -1) raise(PyExc_ValueError, "charge_sign must be +1 or -1");
    if (!(angle >= 0.0 && angle <= std::numbers::pi)) raise(PyExc_ValueError, "angle must lie in [0, pi]");
    for (double h : holonomy.in.values) {
        if (!std::isfinite(h)) raise(PyExc_ValueError, "holonomy must be finite");
    }
    d.i = i;
    d.j = j;
    std::copy(holonomy.in.values.begin(), holonomy.in.values.end(), d.holonomy.begin());
    d.angle = angle;
    d.charge_sign = charge_sign;
    return wrap(std::move(d));
}

ClassSpec describe_defectinfo() {
    using T = Detection;
    ClassSpec spec{
        "DefectInfo",
        "Detected topological disclination with plaquette location and charge.",
        {},
        {getter<T, plaquette>("plaquette"), field<&T::angle>("angle"),
         getter<T, charge_sign>("charge_sign")},
        {{Py_tp_repr, reinterpret_cast<void*>(&repr_slot<T, defect_repr>)}},
        "",
    };
    travels_privately<T, defect_state, defect_restore>(spec, "i, j, holonomy, angle, charge_sign");
    return spec;
}

PyObject* run_dry(Call& c) {
    auto [q, p, n_steps, snap_every, progress] =
        c.args<Shared<QField2D>, Shared<ActiveNematicParams>, u64, u64, ProgressArg>();
    RunProgress watch(std::move(progress), n_steps);
    auto result = run_dry_active_nematic(*q, *p, n_steps, snap_every, watch.poll());
    DryRunResult& run = finished(result);
    watch.finish(n_steps);
    return tuple_of(Ref(wrap(std::move(run.q))), Ref(list_of_wrapped(std::move(run.stats))));
}

PyObject* scan(Call& c) {
    auto q = c.get<Shared<QField2D>>(0);
    double threshold = c.get<double>(1, std::numbers::pi / 2);
    return list_of_wrapped(scan_defects(*q, threshold));
}

}  // namespace

void register_snapstats(PyObject* module) {
    register_class<SnapStats>(module, "SnapStats", describe_snapstats);
}

void register_defectinfo(PyObject* module) {
    register_class<Detection>(module, "DefectInfo", describe_defectinfo);
}

void register_run_dry(PyObject* module) {
    register_function(module, function<run_dry>("run_dry_active_nematic",
                                                "q_init, params, n_steps, snap_every, progress=None",
                                                with_progress_doc(
                                                    "Run the dry active nematic simulation.\n\n"
                                                    "`q_init` must be finite and on the grid of `params` (nx, ny and\n"
                                                    "dx); otherwise ValueError, before any step. A field that stops\n"
                                                    "being finite ends the run with RuntimeError naming the step.\n\n"
                                                    "Returns (QField2D, list[SnapStats]).")));
}

void register_scan_defects(PyObject* module) {
    register_function(module, function<scan>("scan_defects", "q, threshold=...",
                                             "Holonomy-based disclination detection.\n\n"
                                             "Every plaquette of the periodic grid is scanned, the ones closing\n"
                                             "across the seams included (plaquette (nx - 1, j) spans rows nx - 1\n"
                                             "and 0), so the defects found do not depend on where the box starts.\n\n"
                                             "threshold: rotation angle cutoff in radians (default: pi/2)."));
}

}  // namespace kestrane::py
