// run_dry_active_nematic, scan_defects and their records SnapStats and DefectInfo.
#include "grid2d/run.hpp"

#include <cmath>
#include <numbers>

#include "core/format.hpp"
#include "grid2d/defect_scan.hpp"
#include "python/grid2d/grid2d.hpp"
#include "python/grid2d/run_outcome.hpp"
#include "python/grid2d/run_output.hpp"
#include "python/runtime/classdef.hpp"
#include "python/runtime/pickle.hpp"
#include "python/runtime/progress.hpp"

namespace kestrane::py {

namespace {

using u64 = std::uint64_t;

// The repr shows time, mean S, the defect count and the defect density in exponent form.
std::string snap_repr(const SnapStats& s) {
    return "SnapStats(t=" + format_fixed(s.time, 3) + ", <S>=" + format_fixed(s.mean_s, 4) +
           ", n_def=" + std::to_string(s.n_defects) + ", rho_d=" + format_exp(s.defect_density, 4) + ")";
}

// Builds the SnapStats spec: six member descriptors and a repr, with no methods.
ClassSpec describe_snapstats() {
    using T = SnapStats;
    ClassSpec spec{
        "SnapStats",
        "Per-snapshot statistics from a simulation run.",
        {},
        {field<&T::time>("time", "Simulation time of the snapshot, dt times its global step."),
         field<&T::mean_s>("mean_s", "Spatial mean of the scalar order parameter S = 2|q|."),
         field<&T::n_defects>("n_defects",
                              "Number of plaquettes whose holonomy angle exceeds pi/2 (defects)."),
         field<&T::n_plus>("n_plus", "Number of +1/2 defects among them."),
         field<&T::n_minus>("n_minus", "Number of -1/2 defects among them."),
         field<&T::defect_density>("defect_density",
                                   "n_defects over the box area (ny dx)(nx dx) of the parameter set.")},
        {{Py_tp_repr, reinterpret_cast<void*>(&repr_slot<T, snap_repr>)}},
        "",
    };
    // The six members travel in order, and check_sign_counts refuses a restored record whose sign
    // counts do not add up.
    travels_as_checked_members<T, &check_sign_counts<T>, &T::time, &T::mean_s, &T::n_defects,
                               &T::n_plus, &T::n_minus, &T::defect_density>(
        spec, "time, mean_s, n_defects, n_plus, n_minus, defect_density");
    return spec;
}

// Returns the plaquette's first corner as a Python (i, j) tuple.
PyObject* plaquette(const Detection& d) { return tuple_of(Ref(to_python(d.i)), Ref(to_python(d.j))); }
// The plaquette's centre: it spans vertices i and i + 1 (modulo nx), so the one closing
// across the seam (i = nx - 1) is centred at (nx - 1/2) dx, inside the box.
double centre_x(const Detection& d) { return (static_cast<double>(d.i) + 0.5) * d.dx; }
// The y centre uses the same half-cell offset as x. For example, j 0 with dx 0.5 gives 0.25.
double centre_y(const Detection& d) { return (static_cast<double>(d.j) + 0.5) * d.dx; }
PyObject* position_x(const Detection& d) { return to_python(centre_x(d)); }
PyObject* position_y(const Detection& d) { return to_python(centre_y(d)); }
// The sign is widened to int64 for Python.
PyObject* charge_sign(const Detection& d) { return to_python(static_cast<std::int64_t>(d.charge_sign)); }

// The repr shows the plaquette, the angle to three decimals and the charge sign.
std::string defect_repr(const Detection& d) {
    return "DefectInfo(plaquette=(" + std::to_string(d.i) + "," + std::to_string(d.j) +
           "), angle=" + format_fixed(d.angle, 3) + ", charge=" + std::to_string(d.charge_sign) + ")";
}

// The holonomy matrix travels too, though Python does not show it.
PyObject* defect_state(PyObject*, const Detection& d) {
    // The state order is i, j, the holonomy copied into a 3x3 array, the angle, the widened sign
    // and dx. This matches the argument order of defect_restore.
    return tuple_of(Ref(to_python(d.i)), Ref(to_python(d.j)),
                    Ref(array_from(std::vector<double>(d.holonomy.begin(), d.holonomy.end()), {3, 3})),
                    Ref(to_python(d.angle)), Ref(to_python(static_cast<std::int64_t>(d.charge_sign))),
                    Ref(to_python(d.dx)));
}

PyObject* defect_restore(Call& c) {
    // The first five arguments are required and read by position.
    auto [i, j, holonomy, angle, charge_sign] = c.args<u64, u64, Array<2, 3>, double, std::int32_t>();
    // Records pickled before they knew their spacing come back in grid units.
    const double dx = c.get<double>(5, 1.0);
    // Only finiteness is checked here, and the same check covers the 1.0 default.
    if (!std::isfinite(dx)) raise(PyExc_ValueError, "dx must be finite");
    // A default Detection supplies the holonomy size that the incoming array is compared against.
    Detection d;
    // The array must hold exactly as many values as the holonomy and have three rows.
    if (holonomy.in.values.size() != d.holonomy.size() || holonomy.in.shape[0] != 3) {
        raise(PyExc_ValueError, "holonomy must have shape (3, 3)");
    }
    // As the scan reports a detection: a sign, an angle in [0, pi], a finite holonomy.
    if (charge_sign != 1 && charge_sign != -1) raise(PyExc_ValueError, "charge_sign must be +1 or -1");
    // The condition is written negated so that a NaN angle also fails it.
    if (!(angle >= 0.0 && angle <= std::numbers::pi)) raise(PyExc_ValueError, "angle must lie in [0, pi]");
    for (double h : holonomy.in.values) {
        if (!std::isfinite(h)) raise(PyExc_ValueError, "holonomy must be finite");
    }
    // Nothing is written into the Detection until every check has passed.
    d.i = i;
    d.j = j;
    std::copy(holonomy.in.values.begin(), holonomy.in.values.end(), d.holonomy.begin());
    d.angle = angle;
    d.charge_sign = charge_sign;
    d.dx = dx;
    return wrap(std::move(d));
}

// DefectInfo wraps a Detection. plaquette, x, y and charge_sign are computed getters, angle is a
// plain member, and the holonomy is not exposed.
ClassSpec describe_defectinfo() {
    using T = Detection;
    ClassSpec spec{
        "DefectInfo",
        "Detected topological disclination with plaquette location and charge.\n\n"
        "Plaquette (i, j) has the corners (i, j), (i+1, j), (i+1, j+1), (i, j+1), indices taken\n"
        "modulo (nx, ny); `x`, `y` are its centre in the field's units.",
        {},
        {getter<T, plaquette>("plaquette", "The plaquette's first corner (i, j), grid indices."),
         getter<T, position_x>("x", "x of the plaquette's centre, (i + 1/2) dx, in [0, nx dx)."),
         getter<T, position_y>("y", "y of the plaquette's centre, (j + 1/2) dx, in [0, ny dx)."),
         field<&T::angle>("angle", "Holonomy rotation angle in radians, in [0, pi]."),
         getter<T, charge_sign>("charge_sign", "+1 for a +1/2 defect, -1 for a -1/2 defect.")},
        {{Py_tp_repr, reinterpret_cast<void*>(&repr_slot<T, defect_repr>)}},
        "",
    };
    // The restore signature lists dx=1.0 so that older five-element states still load.
    travels_privately<T, defect_state, defect_restore>(spec, "i, j, holonomy, angle, charge_sign, dx=1.0");
    return spec;
}

// Binding of run_dry_active_nematic. Five named arguments are read, so the extra run options start
// at index 5.
PyObject* run_dry(Call& c) {
    auto [q, p, n_steps, snap_every, progress] =
        c.args<Shared<QField2D>, Shared<ActiveNematicParams>, u64, u64, ProgressArg>();
    const RunExtras2D extras = run_extras_2d(c, 5);
    SnapshotOutput output(extras, p->dt, stats_members_2d(SnapStats{}));
    RunProgress watch(std::move(progress), n_steps);
    // The run executes inside output.around, with snapshot_observer recording into the same
    // output.
    auto result = output.around([&] {
        return run_dry_active_nematic(*q, *p, plan_of(extras, n_steps, snap_every), watch.poll(),
                                      snapshot_observer(output));
    });
    DryRunResult& run = finished(result);
    watch.finish(n_steps);
    // Returns (QField2D, list[SnapStats]), with the final field and statistics moved out of the
    // result.
    return tuple_of(Ref(wrap(std::move(run.q))), Ref(list_of_wrapped(std::move(run.stats))));
}

// The scan with every detection told its field's spacing.
std::vector<Detection> scan_with_spacing(const QField2D& q, double threshold) {
    // scan_defects yields the detections, and the loop then stamps each one with q.dx so that x
    // and y come out in field units.
    std::vector<Detection> found = scan_defects(q, threshold);
    for (Detection& d : found) d.dx = q.dx;
    return found;
}

PyObject* scan(Call& c) {
    auto q = c.get<Shared<QField2D>>(0);
    // The default threshold is pi/2, the same value as the 1.5707963267948966 in the signature
    // string.
    double threshold = c.get<double>(1, std::numbers::pi / 2);
    return list_of_wrapped(scan_with_spacing(*q, threshold));
}

}  // namespace

// The threshold is read at index 0 because the QField2D is self. The shared handle lives only
// inside the block, so it is released before the array is built.
PyObject* q2d_defects(Call& c) {
    const double threshold = c.get<double>(0, std::numbers::pi / 2);
    std::vector<double> rows;
    {
        Shared<QField2D> q(c.self());
        const std::vector<Detection> found = scan_with_spacing(*q, threshold);
        rows.reserve(3 * found.size());
        for (const Detection& d : found) {
            // Each detection adds three doubles. For example, i 2, j 5, dx 0.5 and sign +1 give
            // the row (1.25, 2.75, 1.0).
            rows.insert(rows.end(), {centre_x(d), centre_y(d), static_cast<double>(d.charge_sign)});
        }
    }
    // The row count is the flat length divided by three, so a field without defects yields shape
    // (0, 3).
    const auto n = static_cast<Py_ssize_t>(rows.size() / 3);
    return array_from(std::move(rows), {n, 3});
}

// The docstring for QField2D.defects, declared extern in grid2d.hpp and attached there to the
// method.
const char q2d_defects_doc[] =
    "Every defect of the field as one float64 array of shape (n, 3): rows (x, y, charge).\n\n"
    "The defects of scan_defects(q, threshold), in its order: (x, y) the plaquette centre\n"
    "((i + 1/2) dx, (j + 1/2) dx), charge in half units (+1 for +1/2, -1 for -1/2), the\n"
    "triples the braid detectors and ConfinedRun.defects use. threshold: rotation angle\n"
    "cutoff in radians (default: pi/2).";

// Registers SnapStats with describe_snapstats supplying its spec.
void register_snapstats(PyObject* module) {
    register_class<SnapStats>(module, "SnapStats", describe_snapstats);
}

// The Python class name DefectInfo differs from the C++ type Detection.
void register_defectinfo(PyObject* module) {
    register_class<Detection>(module, "DefectInfo", describe_defectinfo);
}

void register_run_dry(PyObject* module) {
    // The signature string is the five run arguments plus kRunExtras2D, and with_run_extras_doc
    // extends the docstring.
    register_function(module, function<run_dry>("run_dry_active_nematic",
                                                keep(std::string("q_init, params, n_steps, snap_every, progress=None, ") + kRunExtras2D),
                                                with_run_extras_doc(
                                                    "Run the dry active nematic simulation.\n\n"
                                                    "`q_init` must be finite and on the grid of `params` (nx, ny and\n"
                                                    "dx); otherwise ValueError, before any step. A field that stops\n"
                                                    "being finite ends the run with RuntimeError naming the step.\n\n"
                                                    "Returns (QField2D, list[SnapStats]) with one SnapStats per\n"
                                                    "snapshot: at every step that is a multiple of snap_every, step\n"
                                                    "0 included (none when snap_every is 0).")));
}

void register_scan_defects(PyObject* module) {
    // scan takes q and an optional threshold, and returns one DefectInfo per detection.
    register_function(module, function<scan>("scan_defects", "q, threshold=1.5707963267948966",
                                             "Holonomy-based disclination detection.\n\n"
                                             "Every plaquette of the periodic grid is scanned, the ones closing\n"
                                             "across the seams included (plaquette (nx - 1, j) spans rows nx - 1\n"
                                             "and 0), so the defects found do not depend on where the box starts.\n\n"
                                             "threshold: rotation angle cutoff in radians (default: pi/2).\n\n"
                                             "Returns a list of DefectInfo, i outer, j inner; their `x`, `y` are\n"
                                             "the plaquette centres in the field's units. QField2D.defects gives\n"
                                             "the same defects as one (n, 3) array."));
}

}  // namespace kestrane::py
