/*
 * Turns the four extra keywords of the 2D runs into a RunExtras2D, a RunPlan2D for the library and
 * a SnapshotOutput that acts at each snapshot: it writes the fields as .npy files, keeps the stats
 * record and calls on_snapshot. run_extras_2d reads and checks the keywords before any step runs.
 * The SnapshotOutput constructor loads a continued run's earlier stats.json records, take appends
 * new ones after them, and finish writes them all. SnapshotOutput keeps a reference to the
 * RunExtras2D, so the extras must outlive it. stats_members_2d gives each record kind its JSON
 * members; the coupled kind adds three phi members to the family ones.
 */
#include "python/grid2d/run_output.hpp"

#include "grid3d/npy.hpp"
#include "grid3d/run_files.hpp"
#include "python/runtime/call.hpp"
#include "python/runtime/errors.hpp"
#include "python/runtime/instance.hpp"
#include "python/runtime/progress.hpp"

namespace kestrane::py {

// Every 2D run's docstring gets this text through with_run_extras_doc, so it has to stay in step
// with what run_extras_2d and SnapshotOutput do.
const char run_extras_2d_doc[] =
    "`seed` is None (the default: the documented noise, keyed by the grid and n_steps) or an\n"
    "integer from 0 to 2**64 - 1 that keys the thermal noise by (seed, grid): different seeds\n"
    "draw independent noise, equal seeds equal noise, and the noise of step k is the same\n"
    "however the run is cut into parts. It changes nothing when noise_amp is 0.\n\n"
    "`start_step` continues an earlier run from its field after step k: pass that field and\n"
    "`start_step=k`. The clock, the noise, the snapshot cadence and the records carry on from\n"
    "step k, and the start is not recorded again (the earlier run recorded it), so a run of n\n"
    "steps and the same run made as parts chained with start_step give the same fields and\n"
    "records bit for bit. With noise this needs a seed: a continued run with noise_amp > 0 and\n"
    "no seed raises ValueError.\n\n"
    "`out_dir` (an existing, writable directory, not created) receives at every snapshot the\n"
    "fields as .npy files named by the step, `q_000100.npy` (shape (nx, ny, 2)) and for the\n"
    "coupled run `phi_000100.npy` (shape (nx, ny)) for the fields after 100 steps, and when the\n"
    "run ends, is stopped or runs away, `stats.json` with its records. A continued run keeps\n"
    "the records of an existing stats.json up to time start_step * dt ahead of its own.\n\n"
    "`on_snapshot` is a callable `on_snapshot(step, time, q)` (`on_snapshot(step, time, q, phi)`\n"
    "for the coupled run) called at every snapshot with copies of the fields; an exception\n"
    "raised by it stops the run as one from `progress` does, and the call raises it.";

// The header promises that the result lives for the process, which is why the joined text goes
// through keep and is not returned as a temporary's buffer; the progress paragraph follows these
// keywords.
const char* with_run_extras_doc(const char* head) {
    return with_progress_doc(keep(std::string(head) + "\n\n" + run_extras_2d_doc));
}

// The keywords are read by position from `first`: seed, then start_step, out_dir and on_snapshot.
// Their defaults are the documented noise, step 0 and no directory.
RunExtras2D run_extras_2d(Call& c, std::size_t first) {
    RunExtras2D extras;
    extras.seed = c.get<SeedArg>(first, SeedArg{});
    extras.start_step = c.get<std::uint64_t>(first + 1, 0);
    extras.out_dir = c.get<std::optional<OutputDirectory>>(first + 2, std::nullopt);
    // An absent on_snapshot and an explicit None both leave the Ref empty, and take tests for that
    // to skip the call.
    if (c.given(first + 3) && c.bound(first + 3) != Py_None) {
        PyObject* callback = c.bound(first + 3);
        if (!PyCallable_Check(callback)) {
            raise(PyExc_TypeError, "on_snapshot must be None or a callable, got '" +
                                       type_name(callback) + "'");
        }
        extras.on_snapshot = Ref::borrowed(callback);
    }
    // This check comes after the callable check and before any run work, so a directory that
    // cannot be written to refuses the call before a single step.
    if (extras.out_dir) extras.out_dir->require_writable();
    return extras;
}

// Field order of the plan: total steps, snapshot cadence, the step to continue from, then the seed
// value.
RunPlan2D plan_of(const RunExtras2D& extras, std::uint64_t n_steps, std::uint64_t snap_every) {
    return RunPlan2D{n_steps, snap_every, extras.start_step, extras.seed.value};
}

SnapshotOutput::SnapshotOutput(const RunExtras2D& extras, double dt, grid3d::JsonMembers layout)
    : extras_(extras), dt_(dt) {
    // A fresh run, or a run with no directory, starts with no rows. For a continued run,
    // start_step 200 at dt 0.01 keeps the stats.json records up to time 2.0, read against
    // `layout`.
    if (!extras.out_dir || extras.start_step == 0) return;
    auto earlier = grid3d::earlier_records(grid3d::joined(extras.out_dir->path, "stats.json"),
                                           static_cast<double>(extras.start_step) * dt, layout);
    // A stats.json that cannot be read, or that holds another kind's records, raises here, before
    // the run starts.
    if (!earlier.ok()) raise_error(earlier.error());
    rows_ = std::move(earlier.value());
}

namespace {

// A failed write only warns, so losing the directory or the disk mid-run does not stop the
// simulation.
void write_field(const std::string& dir, const char* prefix, std::uint64_t step,
                 const std::vector<double>& values, const std::vector<std::uint64_t>& shape) {
    // The file name carries the step, e.g. prefix "q" and step 100 give q_000100.npy as the
    // docstring shows.
    const std::string path = grid3d::joined(dir, grid3d::snapshot_name(prefix, step));
    if (auto error = grid3d::write_npy_of_rank(path, values, shape)) grid3d::warn_failed_write(path, *error);
}

}  // namespace

void SnapshotOutput::take(std::uint64_t step, const QField2D& q, const ScalarField2D* phi,
                          grid3d::JsonMembers record) {
    // Time comes from the absolute step, so a continued run keeps its clock: step 300 at dt 0.01
    // is time 3.0 whatever start_step was.
    const double time = dt_ * static_cast<double>(step);
    if (extras_.out_dir) {
        write_field(extras_.out_dir->path, "q", step, q.values, {q.nx, q.ny, 2});
        if (phi != nullptr) write_field(extras_.out_dir->path, "phi", step, phi->values, {phi->nx, phi->ny});
        // Records are kept only when there is a directory, because only stats.json reads them.
        rows_.push_back(std::move(record));
    }
    if (!extras_.on_snapshot) return;
    // A PyError from here on leaves its exception pending: the run stops as on a stop request.
    try {
        // Each converted argument is held in a Ref, so it is released on every path out, the throw
        // below included.
        Ref step_obj = own(to_python(step));
        Ref time_obj = own(to_python(time));
        // The callable receives copies, so whatever it does with them cannot change the fields the
        // run goes on stepping.
        Ref q_obj = own(wrap(QField2D(q)));
        // An empty phi_obj passes a null pointer, which ends the argument list early. The family
        // run's callable therefore gets three arguments and the coupled run's callable four.
        Ref phi_obj = phi != nullptr ? own(wrap(ScalarField2D(*phi))) : Ref();
        Ref result(PyObject_CallFunctionObjArgs(extras_.on_snapshot.get(), step_obj.get(), time_obj.get(),
                                                q_obj.get(), phi_obj.get(), nullptr));
        // A null result means the callable raised; its Python exception stays set.
        if (!result) throw PyError{};
    } catch (const PyError&) {
        // Rethrowing as Interrupted lets around() write stats.json and pass the stop on, just as a
        // stop from progress does.
        throw Interrupted{};
    }
}

void SnapshotOutput::finish() {
    // With no directory there is nothing to write. With one, even a run that took no new snapshot
    // rewrites the earlier records it kept.
    if (!extras_.out_dir) return;
    grid3d::write_stats_file(grid3d::joined(extras_.out_dir->path, "stats.json"),
                             grid3d::json_records(rows_));
}

grid3d::JsonMembers stats_members_2d(const SnapStats& s) {
    // Counts go in as plain integers and the rest through json_number, in a fixed member order
    // that a continued run's layout check compares against.
    return {{"time", grid3d::json_number(s.time)},
            {"mean_s", grid3d::json_number(s.mean_s)},
            {"n_defects", std::to_string(s.n_defects)},
            {"n_plus", std::to_string(s.n_plus)},
            {"n_minus", std::to_string(s.n_minus)},
            {"defect_density", grid3d::json_number(s.defect_density)}};
}

grid3d::JsonMembers stats_members_2d(const BechStats& s) {
    // The coupled record starts with the six family members, so its rows are the family layout
    // followed by the three phi members.
    grid3d::JsonMembers m = stats_members_2d(SnapStats{s.time, s.mean_s, s.n_defects, s.n_plus,
                                                       s.n_minus, s.defect_density});
    m.emplace_back("mean_phi", grid3d::json_number(s.mean_phi));
    m.emplace_back("phi_variance", grid3d::json_number(s.phi_variance));
    m.emplace_back("mean_grad_phi_sq", grid3d::json_number(s.mean_grad_phi_sq));
    return m;
}

}  // namespace kestrane::py
