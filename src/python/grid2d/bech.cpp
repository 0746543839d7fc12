// k0_convolution, ch_step_etd, run_bech and their record BechStats.
#include "grid2d/bech.hpp"

#include "core/format.hpp"
#include "grid2d/cahn_hilliard.hpp"
#include "grid2d/k0_transfer.hpp"
#include "python/grid2d/grid2d.hpp"
#include "python/grid2d/run_outcome.hpp"
#include "python/grid2d/run_output.hpp"
#include "python/runtime/classdef.hpp"
#include "python/runtime/pickle.hpp"
#include "python/runtime/progress.hpp"

namespace kestrane::py {

namespace {

using u64 = std::uint64_t;

// The repr shows five of the record's nine members: time to three decimals, the two means to four,
// and the variance in exponent form.
std::string bech_repr(const BechStats& s) {
    return "BechStats(t=" + format_fixed(s.time, 3) + ", <S>=" + format_fixed(s.mean_s, 4) +
           ", n_def=" + std::to_string(s.n_defects) + ", <φ>=" + format_fixed(s.mean_phi, 4) +
           ", Var[φ]=" + format_exp(s.phi_variance, 4) + ")";
}

// Assembles the Python class description of BechStats, with its docstring, nine member descriptors
// and a repr slot, and then attaches pickling to the finished spec.
ClassSpec describe_bechstats() {
    using T = BechStats;
    ClassSpec spec{
        "BechStats",
        "Per-snapshot statistics from a BECH (full two-field) simulation run.",
        {},
        {field<&T::time>("time", "Simulation time of the snapshot, dt times its global step."),
         field<&T::mean_s>("mean_s", "Spatial mean of the scalar order parameter S = 2|q|."),
         field<&T::n_defects>("n_defects",
                              "Number of plaquettes whose holonomy angle exceeds pi/2 (defects)."),
         field<&T::n_plus>("n_plus", "Number of +1/2 defects among them."),
         field<&T::n_minus>("n_minus", "Number of -1/2 defects among them."),
         field<&T::defect_density>("defect_density",
                                   "n_defects over the box area (ny dx)(nx dx) of the parameter set."),
         field<&T::mean_phi>("mean_phi", "Mean of the lipid volume fraction phi."),
         field<&T::phi_variance>("phi_variance", "Variance of phi over the grid."),
         field<&T::mean_grad_phi_sq>("mean_grad_phi_sq", "Mean of |grad phi|^2 over the grid.")},
        {{Py_tp_repr, reinterpret_cast<void*>(&repr_slot<T, bech_repr>)}},
        "",
    };
    // Pickling sends the nine members in the order the string lists them, and check_sign_counts is
    // the restore check. With n_defects 5 and n_plus 3, only n_minus 2 is accepted.
    travels_as_checked_members<T, &check_sign_counts<T>, &T::time, &T::mean_s, &T::n_defects,
                               &T::n_plus, &T::n_minus, &T::defect_density, &T::mean_phi,
                               &T::phi_variance, &T::mean_grad_phi_sq>(
        spec,
        "time, mean_s, n_defects, n_plus, n_minus, defect_density, mean_phi, phi_variance, "
        "mean_grad_phi_sq");
    return spec;
}

// Python k0_convolution unpacks a QField2D and a parameter set from shared handles, applies the K0
// transfer to the dereferenced objects and wraps the result as a new Python object.
PyObject* k0(Call& c) {
    auto [q, p] = c.args<Shared<QField2D>, Shared<ActiveNematicParams>>();
    return wrap(k0_convolution(*q, *p));
}

// Python ch_step_etd unpacks the four shared inputs in the order of its signature string (phi,
// q_lip, v, params) and wraps the advanced field it gets back.
PyObject* ch_step(Call& c) {
    auto [phi, q_lip, v, p] = c.args<Shared<ScalarField2D>, Shared<QField2D>,
                                     Shared<VelocityField2D>, Shared<ActiveNematicParams>>();
    return wrap(ch_step_etd(*phi, *q_lip, *v, *p));
}

// Binding of run_bech. The six named positional arguments are read first, so run_extras_2d starts
// reading the extra run options at argument index 6, just after progress.
PyObject* run(Call& c) {
    auto [q, phi, p, n_steps, snap_every, progress] =
        c.args<Shared<QField2D>, Shared<ScalarField2D>, Shared<ActiveNematicParams>, u64, u64,
               ProgressArg>();
    const RunExtras2D extras = run_extras_2d(c, 6);
    // The snapshot output is given the time step and the member layout taken from a default
    // BechStats, so it handles the nine BECH statistics rather than the six of SnapStats.
    SnapshotOutput output(extras, p->dt, stats_members_2d(BechStats{}));
    // The progress watcher is sized by n_steps. Its poll() is handed to the run, and finish is
    // reached only after finished(result) has returned.
    RunProgress watch(std::move(progress), n_steps);
    // The whole run executes inside output.around, and bech_observer sends each snapshot to that
    // same output object.
    auto result = output.around([&] {
        return kestrane::run_bech(*q, *phi, *p, plan_of(extras, n_steps, snap_every), watch.poll(),
                                  bech_observer(output));
    });
    // finished takes the BechRunResult out of the outcome returned by around, and the final fields
    // and statistics are moved out of it.
    BechRunResult& run = finished(result);
    watch.finish(n_steps);
    // The result is returned as the tuple (QField2D, ScalarField2D, list[BechStats]) that the
    // docstring promises.
    return tuple_of(Ref(wrap(std::move(run.q))), Ref(wrap(std::move(run.phi))),
                    Ref(list_of_wrapped(std::move(run.stats))));
}

}  // namespace

// Registers BechStats under its Python name, with describe_bechstats supplying the class spec.
void register_bechstats(PyObject* module) {
    register_class<BechStats>(module, "BechStats", describe_bechstats);
}

void register_run_bech(PyObject* module) {
    // The signature string is the six run arguments followed by kRunExtras2D. with_run_extras_doc
    // extends the docstring to cover those extra options.
    register_function(
        module,
        function<run>("run_bech",
                      keep(std::string("q_init, phi_init, params, n_steps, snap_every, progress=None, ") +
                           kRunExtras2D),
                      with_run_extras_doc(
                      "Run the full Beris-Edwards-Cahn-Hilliard (BECH) simulation.\n\n"
                      "Couples the active rotor Q-field (BE + Stokes) to the lyotropic lipid\n"
                      "volume fraction φ_l (CH-ETD1 + Maier-Saupe).\n\n"
                      "`q_init` and `phi_init` must be finite and on the grid of `params` (nx, ny\n"
                      "and dx); otherwise ValueError, before any step. A field that stops being\n"
                      "finite ends the run with RuntimeError naming the step.\n\n"
                      "Returns `(QField2D, ScalarField2D, list[BechStats])`.")));
}

void register_k0_convolution(PyObject* module) {
    // Two positional arguments, in the order k0 unpacks them.
    register_function(module, function<k0>("k0_convolution", "q_rot, params",
                                            "Apply the K₀ transfer map Q_lip = M_SM(Q_rot)."));
}

void register_ch_step_etd(PyObject* module) {
    // Four positional arguments, matching the unpack order in ch_step.
    register_function(
        module,
        function<ch_step>("ch_step_etd", "phi, q_lip, v, params",
                          "Advance the CH field by one ETD1 step.\n\n"
                          "Useful for custom time-loop control from Python (e.g., alternating\n"
                          "parameter sweeps or checkpointing at non-uniform intervals)."));
}

}  // namespace kestrane::py
