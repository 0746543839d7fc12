// ConfinedRun: one confined active nematic run, stepped from Python. The run belongs to the
// thread that made it; step and relax compute with the interpreter lock released.
#include "confined/confined_run.hpp"

#include <string>

#include "core/export_arrays.hpp"
#include "core/format.hpp"
#include "python/confined/confined.hpp"
#include "python/runtime/classdef.hpp"
#include "python/runtime/pickle.hpp"
#include "python/runtime/progress.hpp"
#include "python/runtime/released.hpp"
#include "python/runtime/vtk_files.hpp"

namespace kestrane::confined_run {

// The Python-side value: the run, bound to the thread that made it.
using PyConfinedRun = py::ThreadBound<ConfinedRun>;

}  // namespace kestrane::confined_run

namespace kestrane::py {

namespace {

using T = confined_run::PyConfinedRun;
using u64 = std::uint64_t;

// Converts a C++ size to the Py_ssize_t that array shapes, list lengths and list indices take.
Py_ssize_t len(std::size_t n) { return static_cast<Py_ssize_t>(n); }

// A read-only property of the run; the borrow checks the thread.
template <PyObject* (*Get)(const ConfinedRun&)>
PyObject* read(const T& bound) {
    // The const access to the run goes through the ThreadBound wrapper's value, so a getter only
    // ever sees a const ConfinedRun.
    return Get(bound.value);
}

// Pairs a const getter with a Python property name and docstring through read, so each property
// function below takes only the run and never handles the wrapper or the borrow.
template <PyObject* (*Get)(const ConfinedRun&)>
PyGetSetDef prop(const char* name, const char* doc) {
    return getter<T, &read<Get>>(name, doc);
}

// Interleaves two per-vertex vectors into a row-major (n, 2) array, row v being (a[v], b[v]). For
// example, a = {1, 2} and b = {3, 4} give values {1, 3, 2, 4} with shape (2, 2). b must hold at
// least a.size() entries.
PyObject* columns(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> values(2 * a.size());
    for (std::size_t v = 0; v < a.size(); ++v) {
        values[2 * v] = a[v];
        values[2 * v + 1] = b[v];
    }
    return array_from(std::move(values), {len(a.size()), 2});
}

// Q is kept as its two independent components per vertex, so the property is their (n_vertices, 2)
// pairing, computed anew on every read.
PyObject* get_q(const ConfinedRun& r) { return columns(r.field().qxx, r.field().qxy); }

PyObject* get_order(const ConfinedRun& r) {
    std::vector<double> s = order_parameter(r.field());
    // The size is read before s is moved into array_from, because the argument order of that call
    // is unspecified and the move may empty s first.
    const Py_ssize_t n = len(s.size());
    return array_from(std::move(s), {n});
}

// Like order_parameter, the angles are derived from the field on each access rather than stored.
PyObject* get_angle(const ConfinedRun& r) {
    std::vector<double> a = director_angle(r.field());
    const Py_ssize_t n = len(a.size());
    return array_from(std::move(a), {n});
}

// One entry per vertex, returned as a 1-D array.
PyObject* get_h(const ConfinedRun& r) {
    return array_from(r.local_element_size(), {len(r.local_element_size().size())});
}
PyObject* get_dt_limit(const ConfinedRun& r) { return to_python(r.diffusive_dt_limit()); }
PyObject* get_mesh(const ConfinedRun& r) { return wrap(ConfinedMesh(r.mesh())); }
PyObject* get_time(const ConfinedRun& r) { return to_python(r.time()); }
PyObject* get_n_steps(const ConfinedRun& r) { return to_python(r.n_steps()); }
PyObject* get_dt(const ConfinedRun& r) { return to_python(r.dt()); }
PyObject* get_wall(const ConfinedRun& r) { return to_python(r.wall()); }
// Both wall and mask properties report counts of vertices, not index lists; the sizes are widened
// to u64 for to_python.
PyObject* get_wall_vertices(const ConfinedRun& r) { return to_python(static_cast<u64>(r.wall_vertices().size())); }
PyObject* get_mask_vertices(const ConfinedRun& r) { return to_python(static_cast<u64>(r.elastic_mask().size())); }

// The velocity may need a flow solve, which fills the run's caches: an exclusive borrow.
PyObject* get_velocity(PyObject* self, void*) {
    // The nullptr is the value handed back to Python when the body fails; the borrow is taken
    // inside so that a failed borrow is reported the same way.
    return guarded<PyObject*>(nullptr, [&] {
        Exclusive<T> value(self);
        const auto& u = value->value.velocity();
        // Each vertex velocity is a 2-vector; it is flattened row-major so that column 0 holds the
        // x component and column 1 the y component.
        std::vector<double> values(2 * u.size());
        for (std::size_t v = 0; v < u.size(); ++v) {
            values[2 * v] = u[v][0];
            values[2 * v + 1] = u[v][1];
        }
        return array_from(std::move(values), {len(u.size()), 2});
    });
}

// The stream function of the same solve as `velocity`; likewise an exclusive borrow.
PyObject* get_stream_function(PyObject* self, void*) {
    return guarded<PyObject*>(nullptr, [&] {
        Exclusive<T> value(self);
        // The stream function is taken by value, and its size is read before the move for the same
        // reason as in get_order.
        std::vector<double> psi = value->value.stream_function();
        const std::size_t n = psi.size();
        return array_from(std::move(psi), {len(n)});
    });
}

const char save_vtk_doc[] =
    "Write the mesh and the current fields as a VTK unstructured grid (`.vtu`) for ParaView.\n\n"
    "Triangles in the z = 0 plane, with the point arrays `Q` (the planar tensor as nine\n"
    "components of a 3x3 tensor), `S`, `director` and `velocity` (as `velocity` reads it,\n"
    "solving the flow once if no step has). `path` is a str or path object ending in `.vtu`.\n"
    "Needs the optional package vtk: pip install 'kestrane[vtk]'.";

// Gathers every array under one exclusive borrow, then writes the file after the borrow has ended.
// The flow is solved first, so that velocity and Q describe the same state.
PyObject* save_vtk(Call& c) {
    const FilePath path = c.get<FilePath>(0);
    // The extension is checked before any borrow or solve, so a wrong path fails without touching
    // the run.
    check_vtk_extension(path.text, ".vtu", "an unstructured grid");
    std::vector<double> points;
    std::vector<std::int64_t> triangles;
    std::vector<VtkArray> arrays;
    {
        // The flow may be solved here, as `velocity` does; the borrow ends before VTK runs.
        Exclusive<T> value(c.self());
        ConfinedRun& run = value->value;
        const auto& u = run.velocity();
        const TriangleMesh& mesh = run.mesh().mesh;
        // VTK points are three-component, so each mesh vertex is lifted to z = 0. Triangle indices
        // are widened to the int64 connectivity that write_vtk_triangles takes.
        for (const auto& v : mesh.vertices) points.insert(points.end(), {v[0], v[1], 0.0});
        for (const auto& t : mesh.triangles) {
            for (std::size_t a : t) triangles.push_back(static_cast<std::int64_t>(a));
        }
        const ConfinedQ& f = run.field();
        std::vector<double> velocity;
        // The velocity is padded with a zero z component to match the three-component points.
        for (const auto& w : u) velocity.insert(velocity.end(), {w[0], w[1], 0.0});
        // The last field of each VtkArray is its number of components per point: 9 for the full
        // 3x3 Q, 1 for S, and 3 for director and velocity.
        arrays.push_back({"Q", planar_full_tensors(f.qxx, f.qxy), 9});
        arrays.push_back({"S", order_parameter(f), 1});
        arrays.push_back({"director", planar_directors(f.qxx, f.qxy), 3});
        arrays.push_back({"velocity", std::move(velocity), 3});
    }
    write_vtk_triangles(path.text, points, triangles, arrays);
    return none();
}

// Argument indices follow the text signature given at registration. Optional arguments default to
// the value already in ConfinedRunSettings, so those defaults live in the settings type.
PyObject* construct(Call& c) {
    Shared<ConfinedMesh> mesh = c.get<Shared<ConfinedMesh>>(0);
    ConfinedRunSettings s;
    s.active_length = c.get<double>(1);
    s.coherence_length = c.get<double>(2);
    s.resolution = c.get<u64>(3);
    s.q_anchor = c.get<double>(4, s.q_anchor);
    s.wall = c.get<std::string>(5, s.wall);
    s.wall_h = c.get<double>(6, s.wall_h);
    // dt alone differs: both an absent argument and None give 1e-4.
    s.dt = c.get<std::optional<double>>(7, std::nullopt).value_or(1e-4);
    s.seed = c.get<u64>(8, s.seed);
    s.picard = c.get<u64>(9, s.picard);
    s.full_stress = c.get<bool>(10, s.full_stress);
    s.elastic_mask = c.get<bool>(11, s.elastic_mask);
    s.elastic_h = c.get<double>(12, s.elastic_h);
    s.cg_tol = c.get<double>(13, s.cg_tol);
    s.stokes_tol = c.get<double>(14, s.stokes_tol);

    // create reports failure as a result rather than throwing. InvalidArgument becomes ValueError
    // and every other kind becomes RuntimeError.
    auto run = ConfinedRun::create(*mesh, s);
    if (!run.ok()) {
        const ConfinedRunError& e = run.error();
        raise(e.kind == ConfinedRunError::Kind::InvalidArgument ? PyExc_ValueError : PyExc_RuntimeError, e.message);
    }
    // The run is moved into the thread-bound wrapper, which binds it to the calling thread.
    return wrap(T(std::move(run.value())));
}

PyObject* step(Call& c) {
    // n defaults to one step. The progress watch is set up before the borrow and sized to n so it
    // can report a fraction done.
    const u64 n = c.get<u64>(0, 1);
    RunProgress watch(c.get<ProgressArg>(1, {}), n);
    Exclusive<T> value(c.self());
    ConfinedRun& run = value->value;
    // The steps run with the interpreter lock released, and step only gets the watch's poll made
    // for that state. The exclusive borrow stays held across the released section, so the run is
    // not read while it changes.
    std::optional<Runaway> runaway = without_lock([&] { return run.step(n, watch.poll_released()); });
    // On a runaway the error is raised before watch.finish, so progress is never marked complete
    // for a failed step.
    if (runaway) raise(PyExc_RuntimeError, runaway->message);
    watch.finish(n);
    return none();
}

PyObject* relax(Call& c) {
    // n has no default here: relax stops after n passive steps at most, or earlier once the change
    // falls below tol.
    const u64 n = c.get<u64>(0);
    const double tol = c.get<double>(1, 1e-10);
    RunProgress watch(c.get<ProgressArg>(2, {}), n);
    Exclusive<T> value(c.self());
    ConfinedRun& run = value->value;
    auto [done, last] = without_lock([&] { return run.relax(n, tol, watch.poll_released()); });
    // finish takes the steps actually done, which can be fewer than n after an early stop. The
    // result is the pair (done, last change).
    watch.finish(done);
    return tuple_of(Ref(to_python(done)), Ref(to_python(last)));
}

PyObject* reset(Call& c) {
    // The seed defaults to 0.
    const u64 seed = c.get<u64>(0, 0);
    Exclusive<T> value(c.self());
    value->value.reset(seed);
    return none();
}

PyObject* set_q(Call& c) {
    Array<2> q = c.get<Array<2>>(0);
    // The borrow is taken before the shape check because the expected row count is read from this
    // very run. For example, a run of 500 vertices given a (500, 3) array raises "expected shape
    // (500, 2), got (500, 3)".
    Exclusive<T> value(c.self());
    const std::size_t nv = value->value.n_vertices();
    const auto& shape = q.in.shape;
    if (static_cast<std::size_t>(shape[0]) != nv || shape[1] != 2) {
        raise(PyExc_ValueError, "expected shape (" + std::to_string(nv) + ", 2), got (" +
                                    std::to_string(shape[0]) + ", " + std::to_string(shape[1]) + ")");
    }
    value->value.set_q(q.in.values);
    return none();
}

// A shared borrow is enough, since reading defects does not change the run. A merge of None is
// passed on as is and leaves the distance to the run's default.
PyObject* defects(Call& c) {
    const std::optional<double> merge = c.get<std::optional<double>>(0, std::nullopt);
    Shared<T> value(c.self());
    const DefectReading reading = value->value.defects(merge);
    // The list is created at full length and each slot is set once. PyList_SetItem takes over the
    // reference of the tuple placed in it.
    Ref list = own(PyList_New(len(reading.defects.size())));
    for (std::size_t k = 0; k < reading.defects.size(); ++k) {
        const DefectTriple& d = reading.defects[k];
        PyList_SetItem(list.get(), len(k),
                       tuple_of(Ref(to_python(d.x)), Ref(to_python(d.y)), Ref(to_python(d.charge))));
    }
    return list.release();
}

// own takes the new reference so it is released on every path. PyDict_SetItemString adds its own
// reference, and a failed insert throws with the Python error already set.
void put(PyObject* dict, const char* key, PyObject* value) {
    Ref item = own(value);
    if (PyDict_SetItemString(dict, key, item.get()) != 0) throw PyError{};
}

// Reads a snapshot of the run's stats under a shared borrow. The defect counts are widened to u64,
// and the keys match stats_doc.
PyObject* stats(Call& c) {
    Shared<T> value(c.self());
    const ConfinedRunStats s = value->value.stats();
    Ref dict = own(PyDict_New());
    put(dict.get(), "step", to_python(s.step));
    put(dict.get(), "time", to_python(s.time));
    put(dict.get(), "n_plus", to_python(static_cast<u64>(s.n_plus)));
    put(dict.get(), "n_minus", to_python(static_cast<u64>(s.n_minus)));
    put(dict.get(), "charge", to_python(s.charge));
    put(dict.get(), "s_median", to_python(s.s_median));
    put(dict.get(), "speed_max", to_python(s.speed_max));
    put(dict.get(), "worst_dq", to_python(s.worst_dq));
    put(dict.get(), "courant", to_python(s.courant));
    put(dict.get(), "cg_iterations", to_python(s.cg_iterations));
    put(dict.get(), "stokes_iterations", to_python(s.stokes_iterations));
    return dict.release();
}

PyObject* free_energy(Call& c) {
    Shared<T> value(c.self());
    return to_python(value->value.free_energy());
}

PyObject* params(Call& c) {
    Shared<T> value(c.self());
    Ref dict = own(PyDict_New());
    // One key per NamedConstant, in the order params() lists them; a repeated name would keep its
    // last value.
    for (const NamedConstant& k : value->value.params()) put(dict.get(), k.name, to_python(k.value));
    return dict.release();
}

// Builds a string such as ConfinedRun(vertices=1200, wall=noslip, dt=..., step=10, t=...), with dt
// in exponent form and t in fixed form.
std::string run_repr(const T& bound) {
    const ConfinedRun& r = bound.value;
    return "ConfinedRun(vertices=" + std::to_string(r.n_vertices()) + ", wall=" + r.wall() +
           ", dt=" + format_exp(r.dt(), 2) + ", step=" + std::to_string(r.n_steps()) + ", t=" + format_fixed(r.time(), 4) +
           ")";
}

const char class_doc[] =
    "One confined active nematic run, stepped from Python.\n\n"
    "At each step the Stokes problem is solved for the velocity from the stress, and the Q field\n"
    "is advanced by the Beris-Edwards equation \"dQ/dt + u.grad Q = H / gamma + S\" with the Frank\n"
    "term implicit, so the step is bounded by accuracy rather than by the smallest element.\n"
    "Boundary vertices are pinned to the anchored value after every step.\n\n"
    "The wall condition on the velocity is the `wall` argument. `\"noslip\"` is the clamped plate,\n"
    "`psi = 0` with `dpsi/dn = 0`. `\"freeslip\"` is the simply supported plate, `psi = 0` with\n"
    "`Laplacian psi = 0`, which on a disc under uniform load runs faster than no slip by exactly\n"
    "`2 sqrt 2`. Both take the same anchoring, so the two are an A/B on one mesh.\n\n"
    "No slip holds, at every wall vertex, the Green identity of the stream function (the\n"
    "weak form of `dpsi/dn = 0`, its gradient term taken on a local quadratic fit of psi), so\n"
    "the stream function converges at close to second order in the element size with either\n"
    "wall. The velocity, the gradient of each vertex's quadratic fit of psi, converges at 1.5\n"
    "to 2 in L2 and more slowly in its largest vertex error (the README gives the figures).\n\n"
    "`wall_h` (mesh units) is for the wall's fine features: every vertex whose shortest edge\n"
    "is under it joins the wall list and is held at rest with the wall, as at a cusp tip\n"
    "meshed far finer than the flow can use. A `wall_h` that would hold more than a tenth of\n"
    "the interior vertices is refused, with the mesh's element sizes; `wall_h=0` holds only\n"
    "the wall itself. `elastic_h` likewise sets the vertices where `elastic_mask` keeps only\n"
    "the active stress.\n\n"
    "Lengths are in mesh units. `active_length` l_a and `coherence_length` xi set the\n"
    "constants that `params()` reports, with the Frank constant fixed at K = 16384 (2^14):\n"
    "a_landau = -K / xi^2 and c_landau = K / xi^2, so that the equilibrium order is\n"
    "s0 = sqrt(-2 a_landau / c_landau) = sqrt 2 and sqrt(K / c_landau) = xi; zeta = K / l_a^2,\n"
    "so that sqrt(K / zeta) = l_a. The rest are fixed: gamma = 100, lambda = 1,\n"
    "eta = 128 sqrt 10 and rho = 1 (reported only). `resolution` is checked and kept but\n"
    "enters no computation. `q_anchor` is the winding of the wall anchoring; `dt` defaults\n"
    "to 1e-4.";

const char stats_doc[] =
    "Per-step diagnostics as a dict.\n\n"
    "`step` (int): steps since construction or `reset`; `time` (float): `step * dt`;\n"
    "`n_plus`, `n_minus` (int): +1/2 and -1/2 defects after merging (see `defects`);\n"
    "`charge` (float): net topological charge in whole units, half the sum of the raw\n"
    "triangle windings; `s_median` (float): median scalar order; `speed_max` (float): the\n"
    "largest speed of the last flow solve (0 before any); `worst_dq` (float): the largest\n"
    "change of Q in the last step; `courant` (float): max |u| dt / h over vertices in the last\n"
    "step; `cg_iterations` (int): iterations of the implicit Frank solve (the larger of the\n"
    "two components); `stokes_iterations` (int): iterations of the last flow solve.";

const char params_doc[] =
    "The dimensional constants, as a dict.\n\n"
    "`k_frank` K = 16384, `a_landau` = -K / xi^2, `c_landau` = K / xi^2, `gamma` = 100,\n"
    "`lambda` = 1, `zeta` = K / l_a^2, `eta` = 128 sqrt 10, `rho` = 1, then the run's `dt`,\n"
    "`s0` = sqrt(-2 a_landau / c_landau), `coherence_length` = sqrt(K / c_landau) and the\n"
    "run's `q_anchor`; all floats, lengths in mesh units (see the class docstring).";

const char step_doc[] =
    "Advance the run by `n` steps.\n\n"
    "Raises `RuntimeError` if the field runs away, naming the step, the worst vertex and whether\n"
    "it sits on the wall. The state at the failure is kept, so it can be inspected.";

const char relax_doc[] =
    "Relax the field with the flow switched off.\n\n"
    "Runs at most `n` passive steps and stops early once the largest change in Q falls below\n"
    "`tol`. Returns `(steps taken, last change)`. Starting an active run from a settled field\n"
    "rather than from noise is a different initial condition, so use it deliberately.";

const char set_q_doc[] =
    "Replace the field, then re-impose the anchoring on the wall.\n\n"
    "Takes `(n_vertices, 2)`. Use it to resume from a saved state.";

const char defects_doc[] =
    "Detected disclinations as `(x, y, charge)`, charge in half units.\n\n"
    "`merge` is the distance within which two cores of the same sign are read as one; it\n"
    "defaults to one and a half of the largest element.";

// Assembles the Python type. velocity and stream_function are raw getset entries because they need
// an exclusive borrow. Every other property goes through prop and a const read.
ClassSpec describe() {
    ClassSpec spec{
        "kestrane.ConfinedRun",
        class_doc,
        {
            method<T, step>("step", "n=1, progress=None", with_progress_doc(step_doc)),
            method<T, relax>("relax", "n, tol=1e-10, progress=None", with_progress_doc(relax_doc)),
            method<T, reset>("reset", "seed=0", "Draw a fresh random initial field and reset the clock."),
            method<T, set_q>("set_q", "q", set_q_doc),
            method<T, defects>("defects", "merge=None", defects_doc),
            method<T, stats>("stats", "", stats_doc),
            method<T, free_energy>("free_energy", "", "Landau-de Gennes free energy of the current field."),
            method<T, params>("params", "", params_doc),
            method<T, save_vtk>("save_vtk", "path", save_vtk_doc),
        },
        {
            prop<get_q>("q", "Q at every vertex as `(Qxx, Qxy)`, shape `(n_vertices, 2)`."),
            {"velocity", &get_velocity, nullptr,
             "Velocity at every vertex, shape `(n_vertices, 2)`.\n\n"
             "The field from the last step. Before the first step it is solved on demand from the\n"
             "current Q.",
             nullptr},
            {"stream_function", &get_stream_function, nullptr,
             "Stream function psi at every vertex, shape `(n_vertices,)`, with velocity\n"
             "`(-dpsi/dy, dpsi/dx)`.\n\n"
             "From the same flow solve as `velocity`; zero on the wall.",
             nullptr},
            prop<get_order>("order_parameter", "Scalar order parameter `S = sqrt(Tr Q^2)` at every vertex."),
            prop<get_angle>("director_angle", "Director angle in `[-pi/2, pi/2)` at every vertex."),
            prop<get_h>("local_element_size", "Local element size at every vertex."),
            prop<get_dt_limit>("diffusive_dt_limit",
                               "Explicit diffusive limit `gamma h^2 / (4 K)` at the smallest element.\n\n"
                               "The Frank term is taken implicitly, so this bounds nothing on its own. The\n"
                               "bulk and advective terms are explicit and do have to respect it."),
            prop<get_mesh>("mesh", "The mesh this run is on."),
            prop<get_time>("time", "Simulated time, `n_steps * dt`."),
            prop<get_n_steps>("n_steps", "Steps taken since construction or the last `reset`."),
            prop<get_dt>("dt", "The time step."),
            prop<get_wall>("wall", "`\"noslip\"` or `\"freeslip\"`."),
            prop<get_wall_vertices>("wall_vertices", "Vertices taking the wall condition, the wall itself included."),
            prop<get_mask_vertices>("elastic_mask_vertices", "Vertices where the elastic stress is suppressed."),
        },
        {{Py_tp_repr, reinterpret_cast<void*>(&repr_slot<T, &run_repr>)}},
        "",
    };
    // The constructor is added after the spec exists because it is built from the spec. Its text
    // signature must keep the argument order that construct reads by index.
    spec.slots.push_back(constructor<T, construct>(
        spec,
        "mesh, active_length, coherence_length, resolution, q_anchor=1.0, wall=\"noslip\", wall_h=0.05, "
        "dt=None, seed=0, picard=1, full_stress=True, elastic_mask=True, elastic_h=0.5, cg_tol=1e-8, "
        "stokes_tol=1e-8"));
    // Pickling and copying of a run are refused with this message, since the run is tied to its
    // thread.
    never_travels<T>(spec,
                     "a run is bound to the thread that created it and holds its solvers' working "
                     "state; send its mesh (which pickles) and its arguments, and build the run "
                     "where it is to be stepped");
    return spec;
}

}  // namespace

void register_confined_run(PyObject* module) {
    // The bound type's path is set before the class is registered, so it is in place when
    // register_class runs.
    bound_type_path<ConfinedRun> = "kestrane::confined_run::PyConfinedRun";
    register_class<T>(module, "ConfinedRun", &describe);
}

}  // namespace kestrane::py
