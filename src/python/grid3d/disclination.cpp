// DisclinationLine and DisclinationEvent: the traced lines of a 3D field and the events
// between two snapshots' lines.
#include <algorithm>
#include <cmath>

#include "core/format.hpp"
#include "geo/disclination_events.hpp"
#include "python/grid3d/grid3d.hpp"
#include "python/runtime/classdef.hpp"
#include "python/runtime/pickle.hpp"

namespace kestrane::py {

namespace {

using u64 = std::uint64_t;

// ---- DisclinationLine ----

PyObject* points_array(const std::vector<Vec3>& points) {
    // Flattens the points row by row: two points give six doubles and an array of shape (2, 3),
    // and no points give shape (0, 3).
    std::vector<double> flat;
    flat.reserve(3 * points.size());
    for (const Vec3& p : points) flat.insert(flat.end(), p.begin(), p.end());
    return array_from(std::move(flat), {static_cast<Py_ssize_t>(points.size()), 3});
}

// Each getter builds a new array on every access, so changing the result leaves the line
// unchanged.
PyObject* line_vertices(const DisclinationLine& l) { return points_array(l.vertices); }
PyObject* line_tangents(const DisclinationLine& l) { return points_array(l.tangents); }
PyObject* line_curvatures(const DisclinationLine& l) {
    return array_from(l.curvatures, {static_cast<Py_ssize_t>(l.curvatures.size())});
}
PyObject* line_torsions(const DisclinationLine& l) {
    return array_from(l.torsions, {static_cast<Py_ssize_t>(l.torsions.size())});
}
PyObject* line_smooth_tangents(const DisclinationLine& l) { return points_array(l.smooth_tangents); }
PyObject* line_smooth_curvatures(const DisclinationLine& l) {
    return array_from(l.smooth_curvatures, {static_cast<Py_ssize_t>(l.smooth_curvatures.size())});
}
PyObject* line_smooth_torsions(const DisclinationLine& l) {
    return array_from(l.smooth_torsions, {static_cast<Py_ssize_t>(l.smooth_torsions.size())});
}
PyObject* line_rotation_vectors(const DisclinationLine& l) { return points_array(l.rotations); }
PyObject* line_profile_angles(const DisclinationLine& l) {
    return array_from(l.profile_angles, {static_cast<Py_ssize_t>(l.profile_angles.size())});
}
PyObject* line_profiles(const DisclinationLine& l) {
    std::vector<std::string> out;
    out.reserve(l.profile_angles.size());
    // Each angle is classified and named, giving one string per vertex in vertex order.
    for (double a : l.profile_angles) out.push_back(profile_text(profile_of(a)));
    return list_of(out);
}
// Only the Python getter shows the charge as text; pickling sends its index instead.
PyObject* line_charge(const DisclinationLine& l) { return to_python(charge_text(l.charge)); }
PyObject* line_is_loop(const DisclinationLine& l) { return to_python(l.is_loop); }
PyObject* line_winding(const DisclinationLine& l) {
    return tuple_of(Ref(to_python(l.winding[0])), Ref(to_python(l.winding[1])), Ref(to_python(l.winding[2])));
}
PyObject* line_length(Call& c) { return to_python(Shared<DisclinationLine>(c.self())->length()); }
PyObject* line_mean_curvature(Call& c) {
    // With smooth=False, the default, this is the mean of the vertex-to-vertex curvatures.
    const bool smooth = c.get<bool>(0, false);
    Shared<DisclinationLine> l(c.self());
    return to_python(smooth ? l->mean_smooth_curvature() : l->mean_curvature());
}

std::vector<Vec3> points_from(const ArrayIn& in, const char* name) {
    // Only the column count needs checking, because the Array<2> argument is already
    // two-dimensional; the row count gives the number of points.
    if (in.shape[1] != 3) raise(PyExc_ValueError, std::string(name) + " must have shape (n, 3)");
    std::vector<Vec3> points(static_cast<std::size_t>(in.shape[0]));
    for (std::size_t k = 0; k < points.size(); ++k) {
        // Copies three consecutive values per row, which relies on the values being stored row by
        // row.
        std::copy_n(in.values.begin() + static_cast<std::ptrdiff_t>(3 * k), 3, points[k].begin());
    }
    return points;
}

// An enum travels as its index; the way back checks the range.
template <class E>
E enum_from(std::int64_t index, std::int64_t count, const char* name) {
    // The index must be in [0, count): with count 3, the values 0, 1 and 2 are accepted and 3 or
    // -1 raise ValueError.
    if (index < 0 || index >= count) raise(PyExc_ValueError, std::string("invalid ") + name);
    return static_cast<E>(index);
}

// The box travels too, though Python does not show it: the closing segment of a line through
// the periodic box needs it.
PyObject* line_state(PyObject*, const DisclinationLine& l) {
    // The tuple order must match line_restore's parameters, with rotations last. Smoothed geometry
    // and profile angles are left out because restoring recomputes them.
    return tuple_of(Ref(points_array(l.vertices)), Ref(points_array(l.tangents)),
                    Ref(line_curvatures(l)), Ref(line_torsions(l)),
                    Ref(to_python(static_cast<std::int64_t>(l.charge))), Ref(to_python(l.is_loop)),
                    Ref(line_winding(l)),
                    Ref(tuple_of(Ref(to_python(l.box[0])), Ref(to_python(l.box[1])), Ref(to_python(l.box[2])))),
                    Ref(points_array(l.rotations)));
}

// A state that no tracing could give is refused, as a constructor would refuse it.
void check_line(const DisclinationLine& l) {
    const std::size_t n = l.vertices.size();
    // The per-vertex arrays must all have the vertex count, which the smoothing and profile steps
    // in line_restore rely on.
    if (l.tangents.size() != n || l.curvatures.size() != n || l.torsions.size() != n) {
        raise(PyExc_ValueError, "a line needs one tangent, curvature and torsion per vertex");
    }
    if (l.rotations.size() != n) raise(PyExc_ValueError, "a line needs one rotation vector per vertex");
    for (int a = 0; a < 3; ++a) {
        // A zero box length is accepted, but along such an axis the check below lets no line wind.
        if (!std::isfinite(l.box[a]) || l.box[a] < 0.0) {
            raise(PyExc_ValueError, "a line's box lengths must be finite and not negative");
        }
        // Winding is allowed only for a closed line along an axis with a positive box length:
        // winding (0, 0, 1) needs is_loop and box[2] > 0.
        if (l.winding[a] != 0 && (!l.is_loop || !(l.box[a] > 0.0))) {
            raise(PyExc_ValueError, "only a closed line in a periodic box can wind round it");
        }
    }
}

PyObject* line_restore(Call& c) {
    // The first eight state members are taken positionally; the optional ninth, rotations, is read
    // separately below.
    auto [vertices, tangents, curvatures, torsions, charge, is_loop, winding, box] =
        c.args<Array<2>, Array<2>, Array<1>, Array<1>, std::int64_t, bool,
               std::tuple<std::int64_t, std::int64_t, std::int64_t>, std::array<double, 3>>();
    DisclinationLine l;
    l.vertices = points_from(vertices.in, "vertices");
    l.tangents = points_from(tangents.in, "tangents");
    l.curvatures = std::move(curvatures.in.values);
    l.torsions = std::move(torsions.in.values);
    // The charge arrives as its index, and only indices 0 to 2 are accepted.
    l.charge = enum_from<DisclinationCharge>(charge, 3, "charge");
    l.is_loop = is_loop;
    l.winding = {std::get<0>(winding), std::get<1>(winding), std::get<2>(winding)};
    l.box = box;
    // A state saved before lines carried their profile has no rotations: unknown ones.
    if (c.given(8)) {
        l.rotations = points_from(c.get<Array<2>>(8).in, "rotations");
    } else {
        // Zero vectors mark Omega as unknown for every vertex, which the documentation reports as
        // NaN profile angles.
        l.rotations.assign(l.vertices.size(), Vec3{0.0, 0.0, 0.0});
    }
    // Checked before the geometry is rebuilt, so those steps see arrays of matching sizes.
    check_line(l);
    // The smoothed geometry and the profile angles follow from the rest, as tracing made them.
    smooth_geometry(l);
    // This runs after smooth_geometry, since the profile angle at each vertex is measured against
    // the smooth tangent.
    profile_geometry(l);
    return wrap(std::move(l));
}

std::string line_repr(const DisclinationLine& l) {
    // Shows the vertex count, the charge text, the loop flag and the length to four decimals.
    return "DisclinationLine(n_vertices=" + std::to_string(l.vertices.size()) +
           ", charge=" + charge_text(l.charge) + ", is_loop=" + (l.is_loop ? "true" : "false") +
           ", length=" + format_fixed(l.length(), 4) + ")";
}

ClassSpec describe_line() {
    using T = DisclinationLine;
    ClassSpec spec{
        "DisclinationLine",
        "A reconstructed disclination line: ordered vertices with Frenet-Serret geometry.\n\n"
        "Returned by `QField3D.disclination_lines()`; read-only. The vertices are the midpoints\n"
        "of the grid edges the line pierces, one per edge, unwrapped across the periodic\n"
        "boundary: consecutive vertices are neighbours in space, so a line that crosses the box\n"
        "edge leaves the box rather than jumping back (take them modulo the box lengths to\n"
        "draw them inside it). A closed line (`is_loop`) continues from its last vertex to its\n"
        "first, shifted by `winding` box lengths; its geometry runs round that closing segment.",
        {
            method<T, line_length>("length", "",
                                   "Total arc length: sum of Euclidean distances between consecutive vertices,\n"
                                   "with the closing segment of a closed line."),
            method<T, line_mean_curvature>(
                "mean_curvature", "smooth=False",
                "Mean Frenet curvature over all vertices.\n\n"
                "With `smooth=True`, the mean of `smooth_curvatures` instead: the curvature of the\n"
                "line rather than of the grid's staircase, close to 1/R on a loop of radius R."),
            static_method<T, lines_save_vtk>("save_vtk", "lines, path", lines_save_vtk_doc),
        },
        {
            getter<T, line_vertices>("vertices",
                                     "Ordered vertex positions, shape (n, 3), unwrapped across the periodic boundary."),
            getter<T, line_tangents>("tangents", "Unit tangent vectors at each vertex, shape (n, 3)."),
            getter<T, line_curvatures>("curvatures", "Frenet curvature |dT/ds| at each vertex, shape (n,)."),
            getter<T, line_torsions>("torsions", "Frenet-Serret torsion at each vertex, shape (n,)."),
            getter<T, line_smooth_tangents>(
                "smooth_tangents",
                "Unit tangent vectors of the smoothed line at each vertex, shape (n, 3).\n\n"
                "The vertices are edge midpoints up to half a spacing off the line they follow,\n"
                "so `tangents`, `curvatures` and `torsions`, from neighbouring vertices, carry\n"
                "that staircase. The smoothed geometry is read from the polyline averaged over\n"
                "one vertex spacing, at points an arc length h before and after each vertex, h\n"
                "the local radius of curvature (between two spacings and a quarter of a closed\n"
                "line or half an open one). Circles and straight lines read exactly; a curve\n"
                "whose curvature varies reads its average over about one radian of turning."),
            getter<T, line_smooth_curvatures>(
                "smooth_curvatures",
                "Curvature of the smoothed line at each vertex, shape (n,): that of the circle\n"
                "through the smoothed points h before, at and after the vertex (see\n"
                "`smooth_tangents`); converges to 1/R on a loop of radius R as R grows in grid\n"
                "spacings."),
            getter<T, line_smooth_torsions>(
                "smooth_torsions",
                "Torsion of the smoothed line at each vertex, shape (n,): the turn of the\n"
                "binormal about the tangent across the span of `smooth_curvatures`, per arc length."),
            getter<T, line_rotation_vectors>(
                "rotation_vectors",
                "Rotation vector Omega of the director round the line at each vertex, shape (n, 3).\n\n"
                "Going once round the line, right-handed about the direction the vertices run in,\n"
                "the director turns by half a turn, in the positive sense, about the unit vector\n"
                "Omega (read from the four grid cells round the pierced edge). Listing the line the\n"
                "other way reverses both Omega and the tangent. A zero row where it is unknown."),
            getter<T, line_profile_angles>(
                "profile_angles",
                "Angle in [0, pi] between `smooth_tangents` and `rotation_vectors` at each\n"
                "vertex, shape (n,): 0 where the line is a +1/2 wedge (the director turns with\n"
                "the loop round it, as round a +1/2 point defect in the plane across the line),\n"
                "pi where it is a -1/2 wedge, pi/2 where it is a twist. NaN where Omega is unknown."),
            getter<T, line_profiles>(
                "profiles",
                "The local profile at each vertex, a list of n str: \"wedge_plus\" where\n"
                "`profile_angles` is below pi/4, \"wedge_minus\" where it is above 3 pi/4,\n"
                "\"twist\" between, \"unknown\" where it is NaN."),
            getter<T, line_charge>(
                "charge",
                "Topological charge as a string: \"half_plus\", \"half_minus\", or \"anti\".\n\n"
                "The detector labels every line \"half_plus\": in 3D a +1/2 and a -1/2 profile\n"
                "are one topological class, and one line can show both along its length.\n"
                "`profiles` and `profile_angles` say which it shows where."),
            getter<T, line_is_loop>("is_loop", "True if the line forms a closed loop."),
            getter<T, line_winding>(
                "winding",
                "How many times a closed line goes round the periodic box along x, y and z, as a\n"
                "tuple of three ints: (0, 0, 0) for a loop that closes inside the box, (0, 0, 1)\n"
                "for a line through the box along z, and (0, 0, 0) for an open line."),
        },
        {{Py_tp_repr, reinterpret_cast<void*>(&repr_slot<T, line_repr>)}},
        "",
    };
    // Pickling goes through line_state and line_restore. The text names restore's parameters, and
    // rotations may be omitted.
    travels_privately<T, line_state, line_restore>(
        spec, "vertices, tangents, curvatures, torsions, charge, is_loop, winding, box, rotations=None");
    return spec;
}

// ---- DisclinationEvent ----

PyObject* event_kind(const DisclinationEvent& e) { return to_python(event_kind_text(e.kind)); }
PyObject* event_position(const DisclinationEvent& e) {
    // The three coordinates are copied into a new array of shape (3,).
    return array_from(std::vector<double>(e.position.begin(), e.position.end()), {3});
}
PyObject* event_lines(const DisclinationEvent& e) { return list_of(e.lines); }

// The kind travels as its enum index and comes back checked by enum_from.
PyObject* event_state(PyObject*, const DisclinationEvent& e) {
    return tuple_of(Ref(to_python(e.frame)), Ref(to_python(static_cast<std::int64_t>(e.kind))),
                    Ref(event_position(e)), Ref(event_lines(e)));
}

PyObject* event_restore(Call& c) {
    auto [frame, kind, position, lines] =
        c.args<u64, std::int64_t, std::array<double, 3>, std::vector<u64>>();
    DisclinationEvent e;
    e.frame = frame;
    // Three kinds are accepted: creation, annihilation and reconnection.
    e.kind = enum_from<DisclinationEventKind>(kind, 3, "kind");
    e.position = position;
    e.lines = std::move(lines);
    // A creation or an annihilation concerns one line; a reconnection joins several.
    const bool one = e.kind != DisclinationEventKind::reconnection;
    // A creation or annihilation with two lines is refused, and so is a reconnection with only
    // one.
    if (one ? e.lines.size() != 1 : e.lines.size() < 2) {
        raise(PyExc_ValueError, one ? "a creation or an annihilation names exactly one line"
                                    : "a reconnection names at least two lines");
    }
    return wrap(std::move(e));
}

std::vector<DisclinationLine> copied(const std::vector<Shared<DisclinationLine>>& lines) {
    // detect_events works on plain lines, so each line is copied out of its Python object.
    std::vector<DisclinationLine> out;
    out.reserve(lines.size());
    for (const auto& l : lines) out.push_back(*l);
    return out;
}

PyObject* events_between(Call& c) {
    auto [previous, current, frame, threshold] =
        c.args<std::vector<Shared<DisclinationLine>>, std::vector<Shared<DisclinationLine>>, u64, double>();
    // A NaN or negative distance matches nothing, so every line would read as both created
    // and annihilated; zero likewise.
    if (!(std::isfinite(threshold) && threshold > 0.0))
        raise(PyExc_ValueError, "threshold must be finite and positive, got " + format_shortest(threshold));
    // The frame is stamped on every event, and the list holds creations, then annihilations, then
    // reconnections.
    return list_of_wrapped(detect_events(copied(previous), copied(current), frame, threshold));
}

std::string event_repr(const DisclinationEvent& e) {
    // The repr shows the frame, the kind text and the position to three decimals.
    return "DisclinationEvent(frame=" + std::to_string(e.frame) + ", kind=" + event_kind_text(e.kind) +
           ", position=[" + format_fixed(e.position[0], 3) + ", " + format_fixed(e.position[1], 3) +
           ", " + format_fixed(e.position[2], 3) + "])";
}

ClassSpec describe_event() {
    using T = DisclinationEvent;
    ClassSpec spec{
        "DisclinationEvent",
        "A detected topological event between two consecutive simulation frames.\n\n"
        "Returned by `DisclinationEvent.between()`, the events that the 3D runs count in\n"
        "`n_events`; read-only.",
        {
            static_method<T, events_between>(
                "between", "previous, current, frame, threshold",
                "The events between two snapshots' lines, as the 3D runs count them.\n\n"
                "Each line is matched to the line of the other snapshot whose centroid is nearest,\n"
                "when nearer than `threshold` (the runs pass the grid spacing). A current line with\n"
                "no match is a creation, a previous line with no match an annihilation, and a line\n"
                "matched by two or more lines of the other snapshot a reconnection. Centroids are\n"
                "compared through the periodic boundary of the lines' box; along an axis that a\n"
                "line winds round, its centroid is the middle of the box. Every event records\n"
                "`frame`. Returns creations, annihilations, then reconnections. A threshold that\n"
                "is not finite and positive raises ValueError."),
        },
        {
            field<&T::frame>("frame", "Frame index at which the event is recorded."),
            getter<T, event_kind>(
                "kind", "Event type as a string: \"creation\", \"annihilation\", or \"reconnection\"."),
            getter<T, event_position>("position", "Approximate position of the event, shape (3,)."),
            getter<T, event_lines>(
                "lines",
                "Indices of the lines involved: the current line of a creation, the previous line\n"
                "of an annihilation, and for a reconnection the lines of one snapshot matched to\n"
                "the same line of the other (current lines for a split, previous lines for a merge)."),
        },
        {{Py_tp_repr, reinterpret_cast<void*>(&repr_slot<T, event_repr>)}},
        "",
    };
    // Events are pickled as frame, kind index, position and line indices, and event_restore checks
    // the kind and the line count.
    travels_privately<T, event_state, event_restore>(spec, "frame, kind, position, lines");
    return spec;
}

}  // namespace

void register_disclination_classes(PyObject* module) {
    // Registers the two classes that QField3D.disclination_lines and DisclinationEvent.between
    // hand back.
    register_class<DisclinationLine>(module, "DisclinationLine", describe_line);
    register_class<DisclinationEvent>(module, "DisclinationEvent", describe_event);
}

}  // namespace kestrane::py
