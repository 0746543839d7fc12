// run_dry_active_nematic_3d and the records it deals in: SnapStats3D, DisclinationLine and
// DisclinationEvent.
#include "grid3d/run.hpp"

#include "core/format.hpp"
#include "geo/disclination_events.hpp"
#include "python/grid3d/grid3d.hpp"
#include "python/runtime/classdef.hpp"
#include "python/runtime/pickle.hpp"
#include "python/runtime/paths.hpp"
#include "python/runtime/progress.hpp"

namespace kestrane::py {

namespace {

using u64 = std::uint64_t;
using grid3d::SnapStats3D;

// ---- SnapStats3D ----

std::string snap_repr(const SnapStats3D& s) {
    return "SnapStats3D(time=" + format_fixed(s.time, 4) + ", mean_s=" + format_fixed(s.mean_s, 4) +
           ", n_disclination_lines=" + std::to_string(s.n_disclination_lines) +
           ", total_line_length=" + format_fixed(s.total_line_length, 4) + ")";
}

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
    travels_as_members<T, &T::time, &T::mean_s, &T::biaxiality_p, &T::n_disclination_lines,
                       &T::total_line_length, &T::mean_line_curvature, &T::n_events>(
        spec,
        "time, mean_s, biaxiality_p, n_disclination_lines, total_line_length, "
        "mean_line_curvature, n_events");
    return spec;
}

// ---- DisclinationLine ----

PyObject* points_array(const std::vector<Vec3>& points) {
    std::vector<double> flat;
    flat.reserve(3 * points.size());
    for (const Vec3& p : points) flat.insert(flat.end(), p.begin(), p.end());
    return array_from(std::move(flat), {static_cast<Py_ssize_t>(points.size()), 3});
}

PyObject* line_vertices(const DisclinationLine& l) { return points_array(l.vertices); }
PyObject* line_tangents(const DisclinationLine& l) { return points_array(l.tangents); }
PyObject* line_curvatures(const DisclinationLine& l) {
    return array_from(l.curvatures, {static_cast<Py_ssize_t>(l.curvatures.size())});
}
PyObject* line_torsions(const DisclinationLine& l) {
    return array_from(l.torsions, {static_cast<Py_ssize_t>(l.torsions.size())});
}
PyObject* line_charge(const DisclinationLine& l) { return to_python(charge_text(l.charge)); }
PyObject* line_is_loop(const DisclinationLine& l) { return to_python(l.is_loop); }
PyObject* line_length(Call& c) { return to_python(Shared<DisclinationLine>(c.self())->length()); }
PyObject* line_mean_curvature(Call& c) {
    return to_python(Shared<DisclinationLine>(c.self())->mean_curvature());
}

std::vector<Vec3> points_from(const ArrayIn& in, const char* name) {
    if (in.shape[1] != 3) raise(PyExc_ValueError, std::string(name) + " must have shape (n, 3)");
    std::vector<Vec3> points(static_cast<std::size_t>(in.shape[0]));
    for (std::size_t k = 0; k < points.size(); ++k) {
        std::copy_n(in.values.begin() + static_cast<std::ptrdiff_t>(3 * k), 3, points[k].begin());
    }
    return points;
}

// An enum travels as its index; the way back checks the range.
template <class E>
E enum_from(std::int64_t index, std::int64_t count, const char* name) {
    if (index < 0 || index >= count) raise(PyExc_ValueError, std::string("invalid ") + name);
    return static_cast<E>(index);
}

PyObject* line_state(PyObject*, const DisclinationLine& l) {
    return tuple_of(Ref(points_array(l.vertices)), Ref(points_array(l.tangents)),
                    Ref(line_curvatures(l)), Ref(line_torsions(l)),
                    Ref(to_python(static_cast<std::int64_t>(l.charge))), Ref(to_python(l.is_loop)));
}

PyObject* line_restore(Call& c) {
    auto [vertices, tangents, curvatures, torsions, charge, is_loop] =
        c.args<Array<2, 3>, Array<2, 3>, Array<1>, Array<1>, std::int64_t, bool>();
    DisclinationLine l;
    l.vertices = points_from(vertices.in, "vertices");
    l.tangents = points_from(tangents.in, "tangents");
    l.curvatures = std::move(curvatures.in.values);
    l.torsions = std::move(torsions.in.values);
    l.charge = enum_from<DisclinationCharge>(charge, 3, "charge");
    l.is_loop = is_loop;
    return wrap(std::move(l));
}

std::string line_repr(const DisclinationLine& l) {
    return "DisclinationLine(n_vertices=" + std::to_string(l.vertices.size()) +
           ", charge=" + charge_text(l.charge) + ", is_loop=" + (l.is_loop ? "true" : "false") +
           ", length=" + format_fixed(l.length(), 4) + ")";
}

ClassSpec describe_line() {
    using T = DisclinationLine;
    ClassSpec spec{
        "DisclinationLine",
        "A reconstructed disclination line: ordered vertices with Frenet-Serret geometry.\n\n"
        "Wraps orlith_geo::DisclinationLine; read-only from Python.",
        {
            method<T, line_length>("length", "",
                                   "Total arc length: sum of Euclidean distances between consecutive vertices."),
            method<T, line_mean_curvature>("mean_curvature", "", "Mean Frenet curvature over all vertices."),
            static_method<T, lines_save_vtk>("save_vtk", "lines, path", lines_save_vtk_doc),
        },
        {
            getter<T, line_vertices>("vertices", "Ordered vertex positions, shape (n, 3)."),
            getter<T, line_tangents>("tangents", "Unit tangent vectors at each vertex, shape (n, 3)."),
            getter<T, line_curvatures>("curvatures", "Frenet curvature |dT/ds| at each vertex, shape (n,)."),
            getter<T, line_torsions>("torsions", "Frenet-Serret torsion at each vertex, shape (n,)."),
            getter<T, line_charge>(
                "charge", "Topological charge as a string: \"half_plus\", \"half_minus\", or \"anti\"."),
            getter<T, line_is_loop>("is_loop", "True if the line forms a closed loop."),
        },
        {{Py_tp_repr, reinterpret_cast<void*>(&repr_slot<T, line_repr>)}},
        "",
    };
    travels_privately<T, line_state, line_restore>(
        spec, "vertices, tangents, curvatures, torsions, charge, is_loop");
    return spec;
}

// ---- DisclinationEvent ----

PyObject* event_kind(const DisclinationEvent& e) { return to_python(event_kind_text(e.kind)); }
PyObject* event_position(const DisclinationEvent& e) {
    return array_from(std::vector<double>(e.position.begin(), e.position.end()), {3});
}

// The indices of the lines an event joins travel too, though Python does not show them.
PyObject* event_state(PyObject*, const DisclinationEvent& e) {
    return tuple_of(Ref(to_python(e.frame)), Ref(to_python(static_cast<std::int64_t>(e.kind))),
                    Ref(event_position(e)), Ref(list_of(e.lines)));
}

PyObject* event_restore(Call& c) {
    auto [frame, kind, position, lines] =
        c.args<u64, std::int64_t, std::array<double, 3>, std::vector<u64>>();
    DisclinationEvent e;
    e.frame = frame;
    e.kind = enum_from<DisclinationEventKind>(kind, 3, "kind");
    e.position = position;
    e.lines = std::move(lines);
    return wrap(std::move(e));
}

std::string event_repr(const DisclinationEvent& e) {
    return "DisclinationEvent(frame=" + std::to_string(e.frame) + ", kind=" + event_kind_text(e.kind) +
           ", position=[" + format_fixed(e.position[0], 3) + ", " + format_fixed(e.position[1], 3) +
           ", " + format_fixed(e.position[2], 3) + "])";
}

ClassSpec describe_event() {
    using T = DisclinationEvent;
    ClassSpec spec{
        "DisclinationEvent",
        "A detected topological event between two consecutive simulation frames.\n\n"
        "Wraps orlith_geo::DisclinationEvent; read-only from Python.",
        {},
        {
            field<&T::frame>("frame", "Frame index at which the event is recorded."),
            getter<T, event_kind>(
                "kind", "Event type as a string: \"creation\", \"annihilation\", or \"reconnection\"."),
            getter<T, event_position>("position", "Approximate position of the event, shape (3,)."),
        },
        {{Py_tp_repr, reinterpret_cast<void*>(&repr_slot<T, event_repr>)}},
        "",
    };
    travels_privately<T, event_state, event_restore>(spec, "frame, kind, position, lines");
    return spec;
}

// ---- run_dry_active_nematic_3d ----

const char out_dir_doc[] =
    "`out_dir` must be an existing directory this process can write to; it is not created,\n"
    "and the run refuses to start otherwise (the `OSError` that `open()` would raise for a\n"
    "file in it).\n\n";

const char start_step_doc[] =
    "`start_step` continues an earlier run from its snapshot after step k (the files named k - 1,\n"
    "`q_000099.npy` for k = 100): pass the fields loaded from it and `start_step=k`. Time, the\n"
    "external fields, the noise, the snapshot cadence and the file names carry on from step k,\n"
    "so the files and the final field equal those of the uninterrupted run bit for bit. The\n"
    "records of an existing `stats.json` in `out_dir` up to time k * dt are kept and the new\n"
    "ones follow. A run stopped between steps (Ctrl-C, or an exception from `progress`) keeps\n"
    "the files it wrote and writes `stats.json` with their records, ready to be continued.\n\n";

PyObject* run_dry_3d(Call& c) {
    auto [q, p, n_steps, snap_every, out_dir, track, start_step, progress] =
        c.args<Shared<QField3D>, Shared<ActiveNematicParams3D>, u64, u64, OutputDirectory, bool, u64,
               ProgressArg>();
    out_dir.require_writable();
    RunProgress watch(std::move(progress), n_steps);
    auto result = grid3d::run_dry_active_nematic_3d(
        *q, *p, {n_steps, snap_every, out_dir.path, track, start_step}, watch.poll());
    if (!result.ok()) raise_error(result.error());
    watch.finish(n_steps);
    auto& run = result.value();
    return tuple_of(Ref(wrap(std::move(run.q))), Ref(list_of_wrapped(std::move(run.stats))));
}

}  // namespace

const char* run3d_doc(const char* head) {
    return keep(std::string(head) + "\n\n" + out_dir_doc + start_step_doc + progress_doc);
}

void register_run3d_classes(PyObject* module) {
    register_class<SnapStats3D>(module, "SnapStats3D", describe_snapstats);
}

void register_disclination_classes(PyObject* module) {
    register_class<DisclinationLine>(module, "DisclinationLine", describe_line);
    register_class<DisclinationEvent>(module, "DisclinationEvent", describe_event);
}

void register_run_dry_3d(PyObject* module) {
    register_function(
        module, function<run_dry_3d>(
                    "run_dry_active_nematic_3d",
                    "q_init, params, n_steps, snap_every, out_dir, track_defects, start_step=0, "
                    "progress=None",
                    run3d_doc(
                        "Run the dry 3D active nematic model for `n_steps` Euler steps.\n\n"
                        "Snapshots are written to `out_dir` every `snap_every` steps. Returns\n"
                        "`(q_final, stats)` where `stats` contains one `SnapStats3D` per "
                        "snapshot.")));
}

}  // namespace kestrane::py
