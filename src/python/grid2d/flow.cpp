// stokes_solve and run_active_nematic_hydro.
#include "grid2d/hydro.hpp"
#include "grid2d/stokes.hpp"
#include "python/grid2d/grid2d.hpp"
#include "python/grid2d/run_outcome.hpp"
#include "python/grid2d/run_output.hpp"
#include "python/runtime/classdef.hpp"
#include "python/runtime/progress.hpp"

namespace kestrane::py {

namespace {

using u64 = std::uint64_t;

// Python stokes_solve takes a Q-field and parameters and wraps the velocity field returned by
// stokes_solve.
PyObject* stokes(Call& c) {
    auto [q, p] = c.args<Shared<QField2D>, Shared<ActiveNematicParams>>();
    return wrap(stokes_solve(*q, *p));
}

// Binding of run_active_nematic_hydro. Its five named arguments are read first, so the extra run
// options start at argument index 5.
PyObject* run_hydro(Call& c) {
    auto [q, p, n_steps, snap_every, progress] =
        c.args<Shared<QField2D>, Shared<ActiveNematicParams>, u64, u64, ProgressArg>();
    const RunExtras2D extras = run_extras_2d(c, 5);
    // The snapshot output uses the SnapStats layout, the same one as run_dry_active_nematic.
    SnapshotOutput output(extras, p->dt, stats_members_2d(SnapStats{}));
    RunProgress watch(std::move(progress), n_steps);
    // The run executes inside output.around, with snapshot_observer sending each snapshot to the
    // output and watch.poll() supplying progress.
    auto result = output.around([&] {
        return run_active_nematic_hydro(*q, *p, plan_of(extras, n_steps, snap_every), watch.poll(),
                                        snapshot_observer(output));
    });
    // The hydro run produces a DryRunResult, so its return value has the same (QField2D,
    // list[SnapStats]) shape as the dry run.
    DryRunResult& run = finished(result);
    watch.finish(n_steps);
    // The final field and statistics are moved into new Python objects.
    return tuple_of(Ref(wrap(std::move(run.q))), Ref(list_of_wrapped(std::move(run.stats))));
}

}  // namespace

void register_run_hydro(PyObject* module) {
    // The signature string is the five run arguments followed by kRunExtras2D, and
    // with_run_extras_doc appends the options' documentation.
    register_function(
        module,
        function<run_hydro>(
            "run_active_nematic_hydro",
            keep(std::string("q_init, params, n_steps, snap_every, progress=None, ") + kRunExtras2D),
            with_run_extras_doc(
            "Run Component 1 with full hydrodynamic flow coupling (spectral Stokes).\n\n"
            "At each time step the Stokes velocity field is recomputed from the active stress\n"
            "`σ^a = ζ_eff Q` via the stream-function biharmonic equation, solved spectrally.\n"
            "This enables the active flow instability that drives turbulence with the scaling\n"
            "`ρ_d ~ ζ_eff / K_r`.\n\n"
            "`q_init` must be finite and on the grid of `params` (nx, ny and dx); otherwise\n"
            "ValueError, before any step. A field that stops being finite ends the run with\n"
            "RuntimeError naming the step.\n\n"
            "Returns `(QField2D, list[SnapStats])`.")));
}

void register_stokes_solve(PyObject* module) {
    // Two positional arguments, in the order stokes unpacks them.
    register_function(
        module,
        function<stokes>("stokes_solve", "q, params",
                         "Solve the 2D incompressible Stokes equation for the active velocity field.\n\n"
                         "Returns the velocity field driven by `σ^a = ζ_eff Q` via spectral inversion\n"
                         "of the stream-function biharmonic equation."));
}

}  // namespace kestrane::py
