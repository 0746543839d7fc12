// ConfinedMesh and the mesher function confined_mesh.
#include "mesher/confined_mesh.hpp"

#include "mesher/mesh_at_scale.hpp"
#include "mesher/mesh_check.hpp"
#include "mesher/mesher.hpp"
#include "mesher/plane_curve.hpp"
#include "python/confined/confined.hpp"
#include "python/runtime/classdef.hpp"
#include "python/runtime/interrupt.hpp"
#include "python/runtime/pickle.hpp"
#include "python/runtime/released.hpp"

namespace kestrane::py {

namespace {

using T = ConfinedMesh;
using u64 = std::uint64_t;

// Converts a std::size_t count to the Py_ssize_t that array_from shapes are given in.
Py_ssize_t len(std::size_t n) { return static_cast<Py_ssize_t>(n); }

// Flattens n points into 2n doubles, x then y for each point, and returns them as an (n, 2) array;
// vertices, normals and the anchoring results all go through it.
PyObject* pairs(const std::vector<std::array<double, 2>>& items) {
    std::vector<double> values;
    values.reserve(2 * items.size());
    for (const auto& item : items) {
        values.push_back(item[0]);
        values.push_back(item[1]);
    }
    return array_from(std::move(values), {len(items.size()), 2});
}

PyObject* get_vertices(const T& m) { return pairs(m.mesh.vertices); }

// Each triangle's three indices are widened to int64 in order, giving an (n_triangles, 3) array.
PyObject* get_triangles(const T& m) {
    std::vector<std::int64_t> values;
    values.reserve(3 * m.mesh.triangles.size());
    for (const auto& t : m.mesh.triangles) {
        for (std::size_t v : t) values.push_back(static_cast<std::int64_t>(v));
    }
    return array_from(std::move(values), {len(m.mesh.triangles.size()), 3});
}

PyObject* get_boundary_vertices(const T& m) {
    // The indices are copied into int64, the same integer type mesh_restore reads the boundary
    // indices back as.
    std::vector<std::int64_t> values(m.boundary_vertices.begin(), m.boundary_vertices.end());
    return array_from(std::move(values), {len(m.boundary_vertices.size())});
}

// Both are one-dimensional with length n_boundary(); the angles come from
// boundary_normal_angles(m) on each access.
PyObject* get_boundary_params(const T& m) { return array_from(m.boundary_params, {len(m.n_boundary())}); }
PyObject* get_boundary_normals(const T& m) { return pairs(m.boundary_normals); }
PyObject* get_normal_angles(const T& m) { return array_from(boundary_normal_angles(m), {len(m.n_boundary())}); }

// These counts and measures come from quality as it was recorded at build or restore, not
// recomputed from the arrays; unsigned counts are widened to u64 for to_python.
PyObject* get_n_vertices(const T& m) { return to_python(static_cast<u64>(m.quality.n_vertices)); }
PyObject* get_n_triangles(const T& m) { return to_python(static_cast<u64>(m.quality.n_triangles)); }
PyObject* get_n_boundary(const T& m) { return to_python(static_cast<u64>(m.quality.n_boundary)); }
PyObject* get_min_angle(const T& m) { return to_python(m.quality.min_angle_deg); }
PyObject* get_max_angle(const T& m) { return to_python(m.quality.max_angle_deg); }
PyObject* get_obtuse(const T& m) { return to_python(static_cast<u64>(m.quality.obtuse)); }
PyObject* get_worst_cot(const T& m) { return to_python(m.quality.worst_cot_weight); }
PyObject* get_min_edge(const T& m) { return to_python(m.quality.min_edge); }
PyObject* get_max_edge(const T& m) { return to_python(m.quality.max_edge); }
PyObject* get_min_area(const T& m) { return to_python(m.quality.min_area); }

// Argument 0 is q_anchor, default 1.0; the ImposedCharge result becomes a 3-tuple (charge, worst
// step in degrees, number of steps over 90 degrees), the last as an unsigned integer.
PyObject* charge(Call& c) {
    Shared<T> mesh(c.self());
    const ImposedCharge result = imposed_charge(*mesh, c.get<double>(0, 1.0));
    return tuple_of(Ref(to_python(result.charge)), Ref(to_python(result.worst_step_deg)),
                    Ref(to_python(static_cast<u64>(result.steps_over_90_deg))));
}

// Argument 0 is q_anchor and argument 1 is s0, both defaulting to 1.0; anchoring_q gives one (Qxx,
// Qxy) pair per boundary vertex, returned as (n_boundary, 2).
PyObject* q_at_wall(Call& c) {
    Shared<T> mesh(c.self());
    const double q_anchor = c.get<double>(0, 1.0);
    const double s0 = c.get<double>(1, 1.0);
    return pairs(anchoring_q(*mesh, q_anchor, s0));
}

// Same argument rule as q_at_wall without s0; the unit vectors come back as an (n_boundary, 2)
// array.
PyObject* director_at_wall(Call& c) {
    Shared<T> mesh(c.self());
    return pairs(anchoring_director(*mesh, c.get<double>(0, 1.0)));
}

// ---- pickling: the arrays, the wall and the quality measured at the build, all as they are ----

PyObject* flat_indices(const std::vector<std::int64_t>& values) {
    // Returns a 1-D int64 array; the triangle and boundary indices are pickled in this flat form.
    return array_from(values, {len(values.size())});
}

// Builds the pickled state as a 7-tuple: vertices, flat triangles, boundary indices, params,
// normals, curve, quality. Its order must match the order mesh_restore unpacks and the field list
// given to travels_privately. Triangles are flattened here instead of taken from get_triangles
// because mesh_restore reads them as a flat vector and regroups them by three. The inner 10-tuple
// follows the element order of the Quality alias.
PyObject* mesh_state(PyObject*, const T& m) {
    std::vector<std::int64_t> triangles;
    triangles.reserve(3 * m.mesh.triangles.size());
    for (const auto& t : m.mesh.triangles) {
        for (std::size_t v : t) triangles.push_back(static_cast<std::int64_t>(v));
    }
    const MeshQuality& q = m.quality;
    return tuple_of(
        Ref(get_vertices(m)), Ref(flat_indices(triangles)),
        Ref(flat_indices(std::vector<std::int64_t>(m.boundary_vertices.begin(), m.boundary_vertices.end()))),
        Ref(get_boundary_params(m)), Ref(get_boundary_normals(m)), Ref(plane_curve_of(m.curve)),
        Ref(tuple_of(Ref(to_python(static_cast<u64>(q.n_vertices))), Ref(to_python(static_cast<u64>(q.n_triangles))),
                     Ref(to_python(static_cast<u64>(q.n_boundary))), Ref(to_python(q.min_angle_deg)),
                     Ref(to_python(q.max_angle_deg)), Ref(to_python(static_cast<u64>(q.obtuse))),
                     Ref(to_python(q.worst_cot_weight)), Ref(to_python(q.min_edge)),
                     Ref(to_python(q.max_edge)), Ref(to_python(q.min_area)))));
}

std::vector<std::array<double, 2>> pairs_from(const ArrayIn& in, const char* name) {
    // Only the second dimension is tested here; a (5, 3) array fails with the field's name before
    // any value is read.
    if (in.shape[1] != 2) raise(PyExc_ValueError, std::string(name) + " must have shape (n, 2)");
    std::vector<std::array<double, 2>> out(static_cast<std::size_t>(in.shape[0]));
    // Row k takes values 2k and 2k + 1: for a (3, 2) input, values [a, b, c, d, e, f] become (a,
    // b), (c, d), (e, f).
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = {in.values[2 * k], in.values[2 * k + 1]};
    return out;
}

std::vector<std::size_t> indices_below(const std::vector<std::int64_t>& values, std::size_t bound,
                                       const char* name) {
    std::vector<std::size_t> out;
    out.reserve(values.size());
    for (std::int64_t v : values) {
        // Every index must lie in [0, bound): with 4 vertices, 3 is accepted and 4 or -1 raise
        // ValueError naming the field; the sign test comes first so the unsigned comparison sees
        // only non-negative values.
        if (v < 0 || static_cast<std::uint64_t>(v) >= bound) {
            raise(PyExc_ValueError, std::string(name) + " holds an index outside the vertices");
        }
        out.push_back(static_cast<std::size_t>(v));
    }
    return out;
}

using Quality = std::tuple<u64, u64, u64, double, double, u64, double, double, double, double>;

// Rebuilds a mesh from the state mesh_state writes, checking shapes, counts and index ranges
// before the arrays are moved into the ConfinedMesh.
PyObject* mesh_restore(Call& c) {
    auto [vertices_in, triangles_in, boundary_in, params_in, normals_in, curve, quality] =
        c.args<Array<2, 2>, std::vector<std::int64_t>, std::vector<std::int64_t>, Array<1>, Array<2, 2>,
               Shared<PlaneCurve>, Quality>();
    std::vector<std::array<double, 2>> vertices = pairs_from(vertices_in.in, "vertices");
    const std::vector<std::size_t> corners = indices_below(triangles_in, vertices.size(), "triangles");
    // The range is checked before the count, so seven in-range indices still raise, since they
    // cannot form whole triangles.
    if (corners.size() % 3 != 0) raise(PyExc_ValueError, "triangles must hold three indices each");
    std::vector<std::array<std::size_t, 3>> triangles(corners.size() / 3);
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        // Regroups the flat list by threes in order: corners 0 to 2 form triangle 0, corners 3 to
        // 5 triangle 1.
        triangles[t] = {corners[3 * t], corners[3 * t + 1], corners[3 * t + 2]};
    }
    ConfinedMesh m;
    m.boundary_vertices = indices_below(boundary_in, vertices.size(), "boundary_vertices");
    // The params vector is moved out of the parsed argument, not copied.
    m.boundary_params = std::move(params_in.in.values);
    m.boundary_normals = pairs_from(normals_in.in, "boundary_normals");
    // Both per-boundary arrays are compared with n_boundary() after boundary_vertices has been
    // set, so a length mismatch raises before the mesh is assembled.
    if (m.boundary_params.size() != m.n_boundary() || m.boundary_normals.size() != m.n_boundary()) {
        raise(PyExc_ValueError, "boundary_params and boundary_normals need one entry per boundary vertex");
    }
    // vertices and triangles are moved in only after every check that reads them has passed.
    m.mesh = TriangleMesh::from_vertices_and_triangles(std::move(vertices), std::move(triangles));
    m.curve = curve->curve;
    MeshQuality& q = m.quality;
    // The quality is stored as given, in Quality tuple order, so min_angle_deg and the other
    // getters report the values from the original build.
    std::tie(q.n_vertices, q.n_triangles, q.n_boundary, q.min_angle_deg, q.max_angle_deg, q.obtuse,
             q.worst_cot_weight, q.min_edge, q.max_edge, q.min_area) = quality;
    // mesh_state_fault checks the assembled mesh as a whole; any message it returns becomes a
    // ValueError, and nothing is wrapped.
    if (auto fault = mesh_state_fault(m)) raise(PyExc_ValueError, *fault);
    return wrap(std::move(m));
}

const char mesh_doc[] =
    "A boundary-conforming graded mesh of a curve's interior.\n\n"
    "The wall's own samples are the first `n_boundary` vertices, in order along the curve, so\n"
    "the anchoring indexes them directly. Made by `confined_mesh`; every accessor returns a new\n"
    "object or array.";

const char min_angle_doc[] =
    "Smallest triangle angle, in degrees: the element shape measure.\n\n"
    "Dart throwing followed by smoothing typically leaves it between 15 and 25 degrees, the\n"
    "smallest angles sitting next to the wall (a nephroid of r = 60, d = 0.85 measures 19.9\n"
    "degrees at `h_bulk = 1.0, h_min = 0.25` and 18.6 at `h_bulk = 3.0, h_min = 0.8`). The\n"
    "quantity that reaches the operator is `worst_cot_weight`, since a cotangent weight turns\n"
    "negative at an angle past a right angle rather than at a small one.";

const char charge_doc[] =
    "Total defect charge the anchoring imposes, read off this mesh's own boundary.\n\n"
    "Returns `(charge, worst_step_deg, steps_over_90_deg)`. The charge is the winding of the\n"
    "anchored director as a line field, in units of a full defect, so tangential anchoring on a\n"
    "smooth wall returns 1. The two diagnostics say whether the sampling resolved the wall: the\n"
    "doubled-angle increment between neighbouring boundary vertices has to stay under a half\n"
    "turn for the wrap to book the right branch. Read this number rather than the geometry\n"
    "parameters: a mesh too coarse for its own wall reports the charge it will actually impose.";

const char anchoring_q_doc[] =
    "The Dirichlet `(Qxx, Qxy)` the anchoring pins at each boundary vertex, `(n_boundary, 2)`.\n\n"
    "With `theta` the outward-normal angle and `c, s = cos(q_anchor theta), sin(q_anchor theta)`:\n"
    "`Qxx = s0 (s^2 - 1/2)`, `Qxy = -s0 c s`, which is `Q = s0 (m m - I/2)` for `m` the vector\n"
    "at angle `q theta` turned by a quarter turn. At `q_anchor = 1` that `m` is the wall\n"
    "tangent, which is planar anchoring.";

// Gathers the Python-visible methods, getters and repr slot of ConfinedMesh; method arguments are
// read by position in the order of each signature text.
ClassSpec describe_mesh() {
    ClassSpec spec{
        "kestrane.ConfinedMesh",
        mesh_doc,
        {
            method<T, charge>("imposed_charge", "q_anchor=1.0", charge_doc),
            method<T, q_at_wall>("anchoring_q", "q_anchor=1.0, s0=1.0", anchoring_q_doc),
            method<T, director_at_wall>("anchoring_director", "q_anchor=1.0",
                                        "The unit vector `m` of `anchoring_q` at each boundary vertex,\n"
                                        "`(n_boundary, 2)`: `m = (sin(q_anchor theta), -cos(q_anchor theta))`."),
        },
        {
            getter<T, get_vertices>("vertices", "Vertex positions, `(n_vertices, 2)`."),
            getter<T, get_triangles>("triangles", "Triangle vertex indices, `(n_triangles, 3)`."),
            getter<T, get_boundary_vertices>("boundary_vertices",
                                             "Indices of the vertices on the wall, in order along it."),
            getter<T, get_boundary_params>("boundary_params", "Curve parameter at each boundary vertex."),
            getter<T, get_boundary_normals>("boundary_normals",
                                            "Inward unit normal at each boundary vertex, `(n_boundary, 2)`."),
            getter<T, get_normal_angles>("boundary_normal_angles",
                                         "Angle of the outward normal at each boundary vertex, in radians:\n"
                                         "`theta = atan2(-n_y, -n_x)`, the `theta` the anchoring is a function of."),
            getter<T, get_n_vertices>("n_vertices", "Number of vertices."),
            getter<T, get_n_triangles>("n_triangles", "Number of triangles."),
            getter<T, get_n_boundary>("n_boundary", "Number of wall vertices (the first ones)."),
            getter<T, get_min_angle>("min_angle_deg", min_angle_doc),
            getter<T, get_max_angle>("max_angle_deg", "Largest triangle angle, in degrees."),
            getter<T, get_obtuse>("obtuse", "Triangles with an angle past a right angle."),
            getter<T, get_worst_cot>("worst_cot_weight",
                                     "The most negative cotangent weight `cot(theta) / 2` in the Laplacian, over\n"
                                     "the angles past a right angle; zero when every weight is non-negative."),
            getter<T, get_min_edge>("min_edge", "Shortest edge length."),
            getter<T, get_max_edge>("max_edge", "Longest edge length."),
            getter<T, get_min_area>("min_area", "Smallest triangle area."),
        },
        {
            {Py_tp_repr, reinterpret_cast<void*>(&repr_slot<T, mesh_repr>)},
        },
        "",
    };
    // Registers mesh_state and mesh_restore as the pickling pair; the field list names the seven
    // state entries in the order both functions use.
    travels_privately<T, mesh_state, mesh_restore>(
        spec, "vertices, triangles, boundary_vertices, boundary_params, boundary_normals, curve, quality");
    return spec;
}

// Arguments are read by position in the order of the signature text passed to register_function;
// when one is absent, the value used is the MesherOptions field's own default.
PyObject* mesh_curve(Call& c) {
    Shared<PlaneCurve> curve = c.get<Shared<PlaneCurve>>(0);
    MesherOptions o;
    o.h_bulk = c.get<double>(1, o.h_bulk);
    o.h_min = c.get<double>(2, o.h_min);
    o.grade = c.get<double>(3, o.grade);
    o.boundary_frac = c.get<double>(4, o.boundary_frac);
    o.smooth_passes = c.get<u64>(5, o.smooth_passes);
    o.seed = c.get<u64>(6, o.seed);
    o.cusp_edge = c.get<double>(7, o.cusp_edge);
    // Options are validated while the interpreter lock is still held, so a bad value raises before
    // any build work starts.
    if (auto fault = check_mesher_options(o)) raise(PyExc_ValueError, *fault);
    // The curve is immutable and shared: the build reads it without the interpreter lock.
    std::shared_ptr<const Curve> wall = curve->curve;
    Result<ConfinedMesh, std::string> mesh = without_lock([&] {
        // The poll is created inside the released region and handed to mesh_wall, which is how
        // Ctrl-C reaches the build.
        InterruptPoll poll = signal_poll_released();
        return mesh_wall(wall, o, poll);
    });
    // A failed build surfaces as ValueError carrying the mesher's message; only a successful
    // result is wrapped.
    if (!mesh.ok()) raise(PyExc_ValueError, mesh.error());
    return wrap(std::move(mesh.value()));
}

const char confined_mesh_doc[] =
    "Boundary-conforming graded triangle mesh of the region a `PlaneCurve` encloses.\n\n"
    "The wall is sampled so that no boundary arc exceeds `boundary_frac` of the local radius of\n"
    "curvature; the samples are the first `n_boundary` vertices. Layers of points march inward\n"
    "along the wall normals, the rest is filled by dart throwing at a graded size, and all points\n"
    "are triangulated (Delaunay), smoothed and triangulated again.\n\n"
    "Parameters\n"
    "----------\n"
    "curve : PlaneCurve\n"
    "    The wall.\n"
    "h_bulk : float\n"
    "    Target element size away from any feature.\n"
    "h_min : float\n"
    "    Smallest element size, used at a cusp. Set it from the local radius of curvature:\n"
    "    four elements across a cusp tip for a charge measurement. The explicit diffusive limit\n"
    "    `gamma h^2 / (4 K)` of the smallest element has to stay above the timestep.\n"
    "grade : float\n"
    "    Geometric growth of element size per layer, marching inward (> 1).\n"
    "boundary_frac : float\n"
    "    Boundary arc as a fraction of the local radius of curvature, in (0, 1].\n"
    "smooth_passes : int\n"
    "    Passes of area-weighted smoothing over the interior vertices.\n"
    "seed : int\n"
    "    Seed of the dart throwing; the mesh is deterministic for a curve, arguments and seed.\n"
    "cusp_edge : float\n"
    "    Length of the two boundary edges meeting at a cusp vertex, for the sharp treatment of\n"
    "    an epitrochoid's cusps; zero samples the feature like any other point.\n\n"
    "The build runs without the interpreter lock; Ctrl-C stops it. A wall whose bounding box\n"
    "holds more than 1e8 elements of size `h_bulk` is refused before any work; a wall meshes\n"
    "alike in any unit of length.\n\n"
    "Cost\n"
    "----\n"
    "Most of the time goes into dart throwing, which stops only after a run of misses twelve\n"
    "times as long as the box holds bulk elements, so its attempts grow faster than the vertex\n"
    "count; each smoothing pass triangulates again, in time proportional to the vertex count.\n"
    "On a nephroid at `d = 0.85` and `r = 60` with `h_min = h_bulk / 4` (one core of a busy\n"
    "machine): 3.7k vertices take 0.6 s, 12.6k take 2 s and 50k about 20 s. Halving `h_bulk`\n"
    "quadruples the vertex count and costs about ten times as much.\n\n"
    "Example\n"
    "-------\n"
    ">>> wall = PlaneCurve.epitrochoid(q=2.0, d=0.9, r=98.0)\n"
    ">>> mesh = confined_mesh(wall, h_bulk=1.5, h_min=0.3)\n"
    ">>> mesh.min_angle_deg > 15\n"
    "True";

}  // namespace

void register_confined_mesh(PyObject* module) {
    // describe_mesh supplies the class spec; the confined_mesh function registered next returns
    // objects of this class through wrap.
    register_class<ConfinedMesh>(module, "ConfinedMesh", describe_mesh);
    register_function(module, function<mesh_curve>("confined_mesh",
                                                   "curve, h_bulk=1.0, h_min=0.05, grade=1.3, boundary_frac=0.25, "
                                                   "smooth_passes=8, seed=0, cusp_edge=0.0",
                                                   confined_mesh_doc));
}

}  // namespace kestrane::py
