// run_dry_active_nematic_3d and the records it deals in: SnapStats3D, DisclinationLine and
// DisclinationEvent.
#include "grid3d/run.hpp"

#include "core/format.hpp"
#include "geo/disclination_events.hpp"
#include "python/grid3d/grid3d.hpp"
#include "python/runtime/classdef.hpp"
#include "python/runtime/interrupt.hpp"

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
    return {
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

std::string line_repr(const DisclinationLine& l) {
    return "DisclinationLine(n_vertices=" + std::to_string(l.vertices.size()) +
           ", charge=" + charge_text(l.charge) + ", is_loop=" + (l.is_loop ? "true" : "false") +
           ", length=" + format_fixed(l.length(), 4) + ")";
}

ClassSpec describe_line() {
    using T = DisclinationLine;
    return {
        "DisclinationLine",
        "A reconstructed disclination line: ordered vertices with Frenet-Serret geometry.\n\n"
        "Wraps orlith_geo::DisclinationLine; read-only from Python.",
        {
            method<T, line_length>("length", "",
                                   "Total arc length: sum of Euclidean distances between consecutive vertices."),
            method<T, line_mean_curvature>("mean_curvature", "", "Mean Frenet curvature over all vertices."),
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
}

// ---- DisclinationEvent ----

PyObject* event_kind(const DisclinationEvent& e) { return to_python(event_kind_text(e.kind)); }
PyObject* event_position(const DisclinationEvent& e) {
    return array_from(std::vector<double>(e.position.begin(), e.position.end()), {3});
}

std::string event_repr(const DisclinationEvent& e) {
    return "DisclinationEvent(frame=" + std::to_string(e.frame) + ", kind=" + event_kind_text(e.kind) +
           ", position=[" + format_fixed(e.position[0], 3) + ", " + format_fixed(e.position[1], 3) +
           ", " + format_fixed(e.position[2], 3) + "])";
}

ClassSpec describe_event() {
    using T = DisclinationEvent;
    return {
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
}

// ---- run_dry_active_nematic_3d ----

PyObject* run_dry_3d(Call& c) {
    auto [q, p, n_steps, snap_every, out_dir, track] =
        c.args<Shared<QField3D>, Shared<ActiveNematicParams3D>, u64, u64, std::string, bool>();
    auto result = grid3d::run_dry_active_nematic_3d(*q, *p, n_steps, snap_every, out_dir, track,
                                                    signal_poll());
    if (!result.ok()) raise_error(result.error());
    auto& run = result.value();
    return tuple_of(Ref(wrap(std::move(run.q))), Ref(list_of_wrapped(std::move(run.stats))));
}

}  // namespace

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
                    "q_init, params, n_steps, snap_every, out_dir, track_defects",
                    "Run the dry 3D active nematic model for `n_steps` Euler steps.\n\n"
                    "Snapshots are written to `out_dir` every `snap_every` steps. Returns\n"
                    "`(q_final, stats)` where `stats` contains one `SnapStats3D` per snapshot."));
}

}  // namespace kestrane::py
