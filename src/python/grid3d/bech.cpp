// run_bech_3d and its per-snapshot record BechStats3D.
#include "grid3d/bech_3d.hpp"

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
using grid3d::BechStats3D;

// The repr shows five of the record's eight fields, each fixed to four decimals.
std::string bech_repr(const BechStats3D& s) {
    return "BechStats3D(time=" + format_fixed(s.time, 4) + ", mean_s=" + format_fixed(s.mean_s, 4) +
           ", mean_phi=" + format_fixed(s.mean_phi, 4) +
           ", n_disclination_lines=" + std::to_string(s.n_disclination_lines) +
           ", total_line_length=" + format_fixed(s.total_line_length, 4) + ")";
}

ClassSpec describe_bechstats3d() {
    using T = BechStats3D;
    ClassSpec spec{
        "BechStats3D",
        "Per-snapshot statistics for the full BECH run (run_bech_3d).",
        {},
        {
            field<&T::time>("time", "Simulation time at this snapshot."),
            field<&T::mean_s>("mean_s", "Spatial mean of the scalar order parameter S."),
            field<&T::biaxiality_p>("biaxiality_p", "Spatial mean of the biaxiality parameter P."),
            field<&T::mean_phi>("mean_phi", "Spatial mean of the lipid concentration phi."),
            field<&T::n_disclination_lines>("n_disclination_lines",
                                            "Number of connected disclination lines detected."),
            field<&T::total_line_length>("total_line_length",
                                         "Total disclination line length in vertex units."),
            field<&T::mean_line_curvature>("mean_line_curvature",
                                           "Mean Frenet curvature along all disclination lines."),
            field<&T::n_events>("n_events", "Number of topological events since the previous snapshot."),
        },
        {{Py_tp_repr, reinterpret_cast<void*>(&repr_slot<T, bech_repr>)}},
        "",
    };
    // Pickling travels through these members in this order. The names string must list the same
    // members in the same order.
    travels_as_members<T, &T::time, &T::mean_s, &T::biaxiality_p, &T::mean_phi,
                       &T::n_disclination_lines, &T::total_line_length, &T::mean_line_curvature,
                       &T::n_events>(
        spec,
        "time, mean_s, biaxiality_p, mean_phi, n_disclination_lines, total_line_length, "
        "mean_line_curvature, n_events");
    return spec;
}

// The arguments are unpacked in signature order. Those with defaults (start_step, progress and
// seed) come last.
PyObject* run_bech(Call& c) {
    auto [q, phi, p, n_steps, snap_every, out_dir, track, start_step, progress, seed] =
        c.args<Shared<QField3D>, Shared<ScalarField3D>, Shared<ActiveNematicParams3D>, u64, u64,
               OutputDirectory, bool, u64, ProgressArg, SeedArg>();
    // This is checked before any step, so an unwritable out_dir fails before the run spends any
    // time.
    out_dir.require_writable();
    RunProgress watch(std::move(progress), n_steps);
    // The library gets the run's options as one aggregate and a poll callback from watch, through
    // which progress can stop the run.
    auto result = grid3d::run_bech_3d(*q, *phi, *p,
                                      {n_steps, snap_every, out_dir.path, track, start_step, seed.value},
                                      watch.poll());
    // A failed run raises here, before watch.finish, so progress is not reported as complete.
    if (!result.ok()) raise_error(result.error());
    // The full step count is reported only after the run has returned successfully.
    watch.finish(n_steps);
    auto& run = result.value();
    // Returns the final Q, the final phi and one BechStats3D per snapshot, each moved out of the
    // result into its Python object.
    return tuple_of(Ref(wrap(std::move(run.q))), Ref(wrap(std::move(run.phi))),
                    Ref(list_of_wrapped(std::move(run.stats))));
}

}  // namespace

void register_bech3d_classes(PyObject* module) {
    // Only the record class is registered here; the function is registered separately by
    // register_run_bech_3d.
    register_class<BechStats3D>(module, "BechStats3D", describe_bechstats3d);
}

void register_run_bech_3d(PyObject* module) {
    // The signature text must match the positional order in which run_bech unpacks its arguments.
    register_function(
        module,
        function<run_bech>(
            "run_bech_3d",
            "q_init, phi_init, params, n_steps, snap_every, out_dir, track_defects, start_step=0, "
            "progress=None, seed=None",
            run3d_doc("Run the full BECH 3D model (Beris-Edwards + Stokes + Cahn-Hilliard) for "
                      "`n_steps` steps.\n\n"
                      "Snapshots are written to `out_dir` every `snap_every` steps. Returns\n"
                      "`(q_final, phi_final, stats)` where `stats` contains one `BechStats3D` per "
                      "snapshot.")));
}

}  // namespace kestrane::py
