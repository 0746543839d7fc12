// run_dry_active_nematic_3d and its records, SnapStats3D.
#include "grid3d/run.hpp"

#include "core/format.hpp"
#include "python/grid3d/grid3d.hpp"
#include "python/runtime/classdef.hpp"
#include "python/runtime/pickle.hpp"
#include "python/runtime/paths.hpp"
#include "python/runtime/progress.hpp"
#include "python/runtime/seed.hpp"

namespace kestrane::py {

namespace {

using u64 = std::uint64_t;
using grid3d::SnapStats3D;

// ---- SnapStats3D ----

std::string snap_repr(const SnapStats3D& s) {
    // Shows four fields, with floats fixed to four decimals; biaxiality_p, mean_line_curvature and
    // n_events are reachable only as attributes.
    return "SnapStats3D(time=" + format_fixed(s.time, 4) + ", mean_s=" + format_fixed(s.mean_s, 4) +
           ", n_disclination_lines=" + std::to_string(s.n_disclination_lines) +
           ", total_line_length=" + format_fixed(s.total_line_length, 4) + ")";
}

// Exposes the seven SnapStats3D members as documented attributes and installs snap_repr as the
// repr slot.
ClassSpec describe_snapstats() {
    using T = SnapStats3D;
    ClassSpec spec{
        "SnapStats3D",
        "Per-snapshot statistics for the dry active nematic run (run_dry_active_nematic_3d).",
        {},
        {
            field<&T::time>("time", "Simulation time at this snapshot."),
            field<&T::mean_s>("mean_s", "Spatial mean of the scalar order parameter S."),
            field<&T::biaxiality_p>("biaxiality_p", "Spatial mean of the biaxiality parameter P."),
            field<&T::n_disclination_lines>("n_disclination_lines",
                                            "Number of connected disclination lines detected."),
            field<&T::total_line_length>("total_line_length",
                                         "Total disclination line length in vertex units."),
            field<&T::mean_line_curvature>("mean_line_curvature",
                                           "Mean Frenet curvature along all disclination lines."),
            field<&T::n_events>("n_events", "Number of topological events since the previous snapshot."),
        },
        {{Py_tp_repr, reinterpret_cast<void*>(&repr_slot<T, snap_repr>)}},
        "",
    };
    // The member pointers and the name text list the same seven fields in the same order as the
    // attribute list above; a new field has to be added to all three.
    travels_as_members<T, &T::time, &T::mean_s, &T::biaxiality_p, &T::n_disclination_lines,
                       &T::total_line_length, &T::mean_line_curvature, &T::n_events>(
        spec,
        "time, mean_s, biaxiality_p, n_disclination_lines, total_line_length, "
        "mean_line_curvature, n_events");
    return spec;
}

// ---- run_dry_active_nematic_3d ----

const char out_dir_doc[] =
    "`out_dir` must be an existing directory this process can write to; it is not created,\n"
    "and the run refuses to start otherwise (the `OSError` that `open()` would raise for a\n"
    "file in it).\n\n";

// Example: to continue after step 100 the fields come from q_000099.npy, since snapshot files
// carry k - 1, and the call passes start_step=100.
const char start_step_doc[] =
    "`start_step` continues an earlier run from its snapshot after step k (the files named k - 1,\n"
    "`q_000099.npy` for k = 100): pass the fields loaded from it and `start_step=k`. Time, the\n"
    "external fields, the noise, the snapshot cadence and the file names carry on from step k,\n"
    "so the files and the final field equal those of the uninterrupted run bit for bit. The\n"
    "records of an existing `stats.json` in `out_dir` up to time k * dt are kept and the new\n"
    "ones follow. A run stopped between steps (Ctrl-C, or an exception from `progress`) keeps\n"
    "the files it wrote and writes `stats.json` with their records, ready to be continued.\n\n";

// Handler for run_dry_active_nematic_3d: checks the directory, runs the model with a progress
// watcher, and converts the final field and the snapshot records to Python objects.
PyObject* run_dry_3d(Call& c) {
    // The types follow the order of the parameter text in register_run_dry_3d. Omitted start_step,
    // progress and seed take T{}, so start_step is 0. Conversion runs left to right, so a
    // TypeError names the first bad argument.
    auto [q, p, n_steps, snap_every, out_dir, track, start_step, progress, seed] =
        c.args<Shared<QField3D>, Shared<ActiveNematicParams3D>, u64, u64, OutputDirectory, bool, u64,
               ProgressArg, SeedArg>();
    // Runs before any step, so an unwritable directory fails the call before the model is run.
    out_dir.require_writable();
    RunProgress watch(std::move(progress), n_steps);
    // The option braces follow the order that run_dry_active_nematic_3d expects: steps, cadence,
    // path, tracking, start step, seed.
    auto result = grid3d::run_dry_active_nematic_3d(
        *q, *p, {n_steps, snap_every, out_dir.path, track, start_step, seed.value}, watch.poll());
    // On failure the error is raised before finish(), so the watcher is not finished.
    if (!result.ok()) raise_error(result.error());
    watch.finish(n_steps);
    auto& run = result.value();
    // Builds the (q_final, stats) tuple, with one wrapped SnapStats3D for each snapshot record.
    return tuple_of(Ref(wrap(std::move(run.q))), Ref(list_of_wrapped(std::move(run.stats))));
}

}  // namespace

// Joins the head with the shared out_dir, start_step, progress and seed paragraphs; keep() holds
// the result for the interpreter's lifetime.
const char* run3d_doc(const char* head) {
    return keep(std::string(head) + "\n\n" + out_dir_doc + start_step_doc + progress_doc + "\n\n" +
                seed_doc + " A continued run draws the noise of the uninterrupted run when given\n"
                "its seed.");
}

void register_run3d_classes(PyObject* module) {
    // Must run before stats are returned, since list_of_wrapped needs the SnapStats3D type
    // registered.
    register_class<SnapStats3D>(module, "SnapStats3D", describe_snapstats);
}

void register_run_dry_3d(PyObject* module) {
    register_function(
        module, function<run_dry_3d>(
                    "run_dry_active_nematic_3d",
                    "q_init, params, n_steps, snap_every, out_dir, track_defects, start_step=0, "
                    "progress=None, seed=None",
                    run3d_doc(
                        "Run the dry 3D active nematic model for `n_steps` Euler steps.\n\n"
                        "Snapshots are written to `out_dir` every `snap_every` steps. Returns\n"
                        "`(q_final, stats)` where `stats` contains one `SnapStats3D` per "
                        "snapshot.")));
}

}  // namespace kestrane::py
