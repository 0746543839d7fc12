// SurfaceRun: one active nematic run on a closed surface, stepped from Python. The run
// belongs to the thread that made it; step and relax compute with the interpreter lock
// released.
#include "surface/surface_run.hpp"

#include <cmath>
#include <string>

#include "core/format.hpp"
#include "python/runtime/classdef.hpp"
#include "python/runtime/pickle.hpp"
#include "python/runtime/progress.hpp"
#include "python/runtime/released.hpp"
#include "python/runtime/vtk_files.hpp"
#include "python_surfaces/surfaces.hpp"

namespace kestrane::surface_run {

// The Python-side value: the run, bound to the thread that made it.
using PySurfaceRun = py::ThreadBound<SurfaceRun>;

}  // namespace kestrane::surface_run

namespace kestrane::py {

namespace {

using T = surface_run::PySurfaceRun;
using u64 = std::uint64_t;

Py_ssize_t len(std::size_t n) { return static_cast<Py_ssize_t>(n); }

// Adapts a getter written for SurfaceRun to the thread-bound wrapper by reading its value member.
template <PyObject* (*Get)(const SurfaceRun&)>
PyObject* read(const T& bound) {
    return Get(bound.value);
}

// Builds the property descriptor from such a getter. Velocity is the one property not made this
// way, because reading it needs exclusive access.
template <PyObject* (*Get)(const SurfaceRun&)>
PyGetSetDef prop(const char* name, const char* doc) {
    return getter<T, &read<Get>>(name, doc);
}

// Q in space at every vertex: S (n n - P / 2) with P the tangent projector, from q in the
// vertex frame (q = Qxx + i Qxy): 2 Re(q) (e1 e1 - e2 e2) / 2 + Im(q) (e1 e2 + e2 e1).
std::vector<double> full_tensors(const SurfaceRun& r) {
    // Writes a row-major 3x3 block per vertex. For example, with e1 = x, e2 = y and q = 0.5 the
    // block is diag(0.5, -0.5, 0). For orthonormal e1 and e2 the trace is Re q (|e1|^2 - |e2|^2) =
    // 0.
    const SurfaceDomain& d = r.domain();
    const SpinField& q = r.field();
    std::vector<double> out;
    out.reserve(9 * q.size());
    for (std::size_t v = 0; v < q.size(); ++v) {
        const Point3& a = d.connection.e1[v];
        const Point3& b = d.connection.e2[v];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                out.push_back(q[v].real() * (a[i] * a[j] - b[i] * b[j]) + q[v].imag() * (a[i] * b[j] + b[i] * a[j]));
    }
    return out;
}

// The n * 9 values from full_tensors are shaped (n, 3, 3).
PyObject* get_q(const SurfaceRun& r) { return array_from(full_tensors(r), {len(r.field().size()), 3, 3}); }

// Interleaves each vertex's (Re q, Im q), the same layout set_q takes back.
PyObject* get_q_local(const SurfaceRun& r) {
    std::vector<double> values;
    values.reserve(2 * r.field().size());
    for (const Complex& z : r.field()) values.insert(values.end(), {z.real(), z.imag()});
    return array_from(std::move(values), {len(r.field().size()), 2});
}

PyObject* get_order(const SurfaceRun& r) {
    std::vector<double> s = order_of(r.field());
    const Py_ssize_t n = len(s.size());
    return array_from(std::move(s), {n});
}

PyObject* get_director(const SurfaceRun& r) { return points_array(directors_of(r.domain(), r.field())); }
// For each vertex, appends e1, e2 and the normal in turn, so row 0 of block v is e1, row 1 is e2
// and row 2 is the normal.
PyObject* get_frames(const SurfaceRun& r) {
    const SurfaceConnection& c = r.domain().connection;
    std::vector<double> values;
    values.reserve(9 * c.e1.size());
    for (std::size_t v = 0; v < c.e1.size(); ++v) {
        for (const Point3* p : {&c.e1[v], &c.e2[v], &c.normal[v]}) values.insert(values.end(), p->begin(), p->end());
    }
    return array_from(std::move(values), {len(c.e1.size()), 3, 3});
}
// Copy-constructs the mesh, so each read gives a new SurfaceMesh independent of the run.
PyObject* get_mesh(const SurfaceRun& r) { return wrap(SurfaceMesh(r.mesh())); }
PyObject* get_time(const SurfaceRun& r) { return to_python(r.time()); }
PyObject* get_n_steps(const SurfaceRun& r) { return to_python(r.n_steps()); }
PyObject* get_dt(const SurfaceRun& r) { return to_python(r.dt()); }
// Cast to u64 so that the count converts like the other integer getters.
PyObject* get_rigid(const SurfaceRun& r) { return to_python(static_cast<u64>(r.stokes().n_rigid_modes())); }

// A raw getset function rather than a prop, because velocity() is called on a non-const run under
// Exclusive access (the docstring says the flow is solved once before the first step). guarded
// turns a thrown error into NULL with the Python exception set.
PyObject* get_velocity(PyObject* self, void*) {
    return guarded<PyObject*>(nullptr, [&] {
        Exclusive<T> value(self);
        return points_array(value->value.velocity());
    });
}

const char save_vtk_doc[] =
    "Write the surface and the current fields as a VTK unstructured grid (`.vtu`) for ParaView.\n\n"
    "Point arrays `Q` (nine components, the tensor in space), `S`, `director` and `velocity`\n"
    "(solving the flow once if no step has). `path` is a str or path object ending in `.vtu`.\n"
    "Needs the optional package vtk: pip install 'kestrane[vtk]'.";

// The extension is checked before any data is gathered, so a wrong path costs nothing.
PyObject* save_vtk(Call& c) {
    const FilePath path = c.get<FilePath>(0);
    check_vtk_extension(path.text, ".vtu", "an unstructured grid");
    std::vector<double> points;
    std::vector<std::int64_t> triangles;
    std::vector<VtkArray> arrays;
    {
        Exclusive<T> value(c.self());
        SurfaceRun& run = value->value;
        // Velocity is taken first, since before any step this call solves the flow, and the
        // velocity array is built from it.
        const auto& u = run.velocity();
        const SurfaceComplex& m = run.mesh().complex;
        for (const auto& v : m.vertices) points.insert(points.end(), {v[0], v[1], v[2]});
        for (const auto& t : m.triangles)
            for (std::size_t a : t) triangles.push_back(static_cast<std::int64_t>(a));
        std::vector<double> velocity, director;
        for (const auto& w : u) velocity.insert(velocity.end(), {w[0], w[1], w[2]});
        for (const auto& n : directors_of(run.domain(), run.field())) director.insert(director.end(), {n[0], n[1], n[2]});
        arrays.push_back({"Q", full_tensors(run), 9});
        arrays.push_back({"S", order_of(run.field()), 1});
        arrays.push_back({"director", std::move(director), 3});
        arrays.push_back({"velocity", std::move(velocity), 3});
    }
    write_vtk_triangles(path.text, points, triangles, arrays);
    return none();
}

// The positional order is mesh, active_length, coherence_length, dt, seed, friction, flow,
// full_stress. An omitted seed, friction, flow or full_stress keeps SurfaceRunSettings' own value,
// and dt stays empty unless given. A failed create becomes ValueError.
PyObject* construct(Call& c) {
    Shared<SurfaceMesh> mesh = c.get<Shared<SurfaceMesh>>(0);
    SurfaceRunSettings s;
    s.active_length = c.get<double>(1);
    s.coherence_length = c.get<double>(2);
    s.dt = c.get<std::optional<double>>(3, std::nullopt);
    s.seed = c.get<u64>(4, s.seed);
    s.friction = c.get<double>(5, s.friction);
    s.flow = c.get<bool>(6, s.flow);
    s.full_stress = c.get<bool>(7, s.full_stress);
    auto run = SurfaceRun::create(*mesh, s);
    if (!run.ok()) raise(PyExc_ValueError, run.error());
    return wrap(T(std::move(run.value())));
}

// The progress watcher is made before exclusive access is taken, then the steps run with the lock
// released and are polled through poll_released. On a runaway the RuntimeError is raised before
// finish, so no final report is made.
PyObject* step(Call& c) {
    const u64 n = c.get<u64>(0, 1);
    RunProgress watch(c.get<ProgressArg>(1, {}), n);
    Exclusive<T> value(c.self());
    SurfaceRun& run = value->value;
    std::optional<SurfaceRunaway> runaway = without_lock([&] { return run.step(n, watch.poll_released()); });
    if (runaway) raise(PyExc_RuntimeError, runaway->message);
    watch.finish(n);
    return none();
}

// finish reports done rather than n, since relaxation can stop early once the change falls below
// tol. For example, done = 40 with n = 1000 reports 40.
PyObject* relax(Call& c) {
    const u64 n = c.get<u64>(0);
    const double tol = c.get<double>(1, 1e-10);
    RunProgress watch(c.get<ProgressArg>(2, {}), n);
    Exclusive<T> value(c.self());
    SurfaceRun& run = value->value;
    auto [done, last] = without_lock([&] { return run.relax(n, tol, watch.poll_released()); });
    watch.finish(done);
    return tuple_of(Ref(to_python(done)), Ref(to_python(last)));
}

PyObject* reset(Call& c) {
    const u64 seed = c.get<u64>(0, 0);
    Exclusive<T> value(c.self());
    value->value.reset(seed);
    return none();
}

// The vertex count is read under Exclusive access, so the shape is checked against the run as it
// is now. The whole field is built and checked before set_q, so a bad value at any vertex leaves
// the run unchanged.
PyObject* set_q(Call& c) {
    Array<2, 2> q = c.get<Array<2, 2>>(0);
    Exclusive<T> value(c.self());
    const std::size_t nv = value->value.field().size();
    const auto& shape = q.in.shape;
    if (static_cast<std::size_t>(shape[0]) != nv || shape[1] != 2) {
        raise(PyExc_ValueError, "expected shape (" + std::to_string(nv) + ", 2), got (" + std::to_string(shape[0]) +
                                    ", " + std::to_string(shape[1]) + ")");
    }
    SpinField f(nv);
    for (std::size_t v = 0; v < nv; ++v) {
        f[v] = {q.in.values[2 * v], q.in.values[2 * v + 1]};
        if (!std::isfinite(f[v].real()) || !std::isfinite(f[v].imag()))
            raise(PyExc_ValueError, "q holds a non-finite value at vertex " + std::to_string(v));
    }
    value->value.set_q(std::move(f));
    return none();
}

// None keeps the run's default merge distance. The negated test refuses NaN as well as negatives.
// Read-only, so Shared access is enough.
PyObject* defects(Call& c) {
    const std::optional<double> merge = c.get<std::optional<double>>(0, std::nullopt);
    if (merge && !(*merge >= 0.0)) raise(PyExc_ValueError, "merge must not be negative");
    Shared<T> value(c.self());
    const auto found = value->value.defects(merge);
    std::vector<double> values;
    for (const auto& d : found) {
        // Charges come in half units and are scaled by 0.5, so -1 becomes -0.5.
        values.insert(values.end(), {d.position[0], d.position[1], d.position[2], 0.5 * static_cast<double>(d.charge)});
    }
    return array_from(std::move(values), {len(found.size()), 4});
}

// Returns the charges in half units, unscaled, unlike defects.
PyObject* charges(Call& c) {
    Shared<T> value(c.self());
    std::vector<std::int64_t> k = value->value.triangle_charges();
    const Py_ssize_t n = len(k.size());
    return array_from(std::move(k), {n});
}

// Takes ownership of value before inserting it, so the reference is released whether or not the
// insert succeeds.
void put(PyObject* dict, const char* key, PyObject* value) {
    Ref item = own(value);
    if (PyDict_SetItemString(dict, key, item.get()) != 0) throw PyError{};
}

// The defect counts are cast to u64 so they convert like the step.
PyObject* stats(Call& c) {
    Shared<T> value(c.self());
    const SurfaceRunStats s = value->value.stats();
    Ref dict = own(PyDict_New());
    put(dict.get(), "step", to_python(s.step));
    put(dict.get(), "time", to_python(s.time));
    put(dict.get(), "n_plus", to_python(static_cast<u64>(s.n_plus)));
    put(dict.get(), "n_minus", to_python(static_cast<u64>(s.n_minus)));
    put(dict.get(), "charge", to_python(s.charge));
    put(dict.get(), "s_median", to_python(s.s_median));
    put(dict.get(), "speed_max", to_python(s.speed_max));
    put(dict.get(), "worst_dq", to_python(s.worst_dq));
    put(dict.get(), "free_energy", to_python(s.free_energy));
    return dict.release();
}

// Friction is read from the run's settings, not from the nematic constants; dt comes from the run,
// and s0 is derived by the constants.
PyObject* params(Call& c) {
    Shared<T> value(c.self());
    const SurfaceRun& r = value->value;
    const SurfaceConstants& k = r.nematic().constants();
    Ref dict = own(PyDict_New());
    put(dict.get(), "k_frank", to_python(k.k_frank));
    put(dict.get(), "a_landau", to_python(k.a_landau));
    put(dict.get(), "c_landau", to_python(k.c_landau));
    put(dict.get(), "gamma", to_python(k.gamma));
    put(dict.get(), "lambda", to_python(k.lambda));
    put(dict.get(), "zeta", to_python(k.zeta));
    put(dict.get(), "eta", to_python(k.eta));
    put(dict.get(), "friction", to_python(r.settings().friction));
    put(dict.get(), "dt", to_python(r.dt()));
    put(dict.get(), "s0", to_python(k.s0()));
    return dict.release();
}

// dt is shown with two significant digits in exponent form and t with four decimals.
std::string run_repr(const T& bound) {
    const SurfaceRun& r = bound.value;
    return "SurfaceRun(vertices=" + std::to_string(r.field().size()) + ", dt=" + format_exp(r.dt(), 2) +
           ", step=" + std::to_string(r.n_steps()) + ", t=" + format_fixed(r.time(), 4) + ")";
}

const char class_doc[] =
    "One active nematic run on a closed surface, stepped from Python.\n\n"
    "Q is a tangent, symmetric, traceless tensor per vertex, held as q = Qxx + i Qxy in the\n"
    "vertex's tangent frame (a spin-2 field; S = 2 |q|, director angle arg(q) / 2). Frames are\n"
    "joined by the discrete Levi-Civita connection, and the one-constant elastic term is the\n"
    "connection (rough) Laplacian, taken implicitly. Each step solves incompressible surface\n"
    "Stokes flow, u = n x grad psi, from the active stress -zeta Q (and with `full_stress` the\n"
    "passive stress of the planar model), then advances Q by the Beris-Edwards equation with\n"
    "advection, co-rotation and flow alignment. `friction` adds substrate friction -friction u.\n"
    "Without friction the rigid rotations of a sphere (and the rotation of a surface of\n"
    "revolution) are free: their share of the force (its net torque) is dropped and the flow is\n"
    "held at zero net rotation. Flows that are both divergence- and curl-free (on a torus) are\n"
    "not represented.\n\n"
    "Constants as ConfinedRun: K = 16384, a_landau = -K / xi^2, c_landau = K / xi^2 (s0 =\n"
    "sqrt 2), zeta = K / l_a^2 (`active_length=inf` for none), gamma = 100, lambda = 1,\n"
    "eta = 128 sqrt 10; lengths in mesh units. `dt` defaults to 0.1 gamma xi^2 / K.";

const char stats_doc[] =
    "Per-step diagnostics as a dict.\n\n"
    "`step`, `time`; `n_plus`, `n_minus`: defects after merging (see `defects`); `charge`: the\n"
    "sum of every triangle's charge in whole units, which is the Euler characteristic for every\n"
    "field; `s_median`; `speed_max` of the last flow solve (0 before any); `worst_dq`: the\n"
    "largest change of q in the last step; `free_energy`.";

const char defects_doc[] =
    "Disclinations as a `(k, 4)` array of rows `(x, y, z, charge)`, charge in units (+-0.5).\n\n"
    "Each triangle's charge is read from the director's turn round it relative to parallel\n"
    "transport plus the triangle's curvature; triangles of one sign closer than `merge`\n"
    "(straight-line distance, default one and a half of the longest edge) are read as one,\n"
    "with their charges added: the charges always add up to the Euler characteristic. Each\n"
    "is placed at the centre of its core: the mean of the vertices within two coherence\n"
    "lengths of the triangles' centroid, weighted by (1 - S / s0)^2, put back on the surface\n"
    "through the tangent plane of the nearest vertex.";

ClassSpec describe() {
    ClassSpec spec{
        "kestrane_surfaces.SurfaceRun",
        class_doc,
        {
            method<T, step>("step", "n=1, progress=None",
                            with_progress_doc("Advance the run by `n` steps.\n\n"
                                              "Raises RuntimeError if the field runs away; the state is kept.")),
            method<T, relax>("relax", "n, tol=1e-10, progress=None",
                             with_progress_doc("Relax the field with the flow switched off.\n\n"
                                               "At most `n` passive steps, stopping once the largest change of\n"
                                               "q falls below `tol`. Returns `(steps taken, last change)`.")),
            method<T, reset>("reset", "seed=0", "Draw a fresh random initial field and reset the clock."),
            method<T, set_q>("set_q", "q", "Replace the field with `(n_vertices, 2)` (Re q, Im q) in the vertex frames."),
            method<T, defects>("defects", "merge=None", defects_doc),
            method<T, charges>("triangle_charges", "",
                               "Every triangle's charge in half units (int64); they add up to twice the\n"
                               "Euler characteristic."),
            method<T, stats>("stats", "", stats_doc),
            method<T, params>("params", "", "The dimensional constants, `dt` and `s0`, as a dict."),
            method<T, save_vtk>("save_vtk", "path", save_vtk_doc),
        },
        {
            prop<get_q>("q", "Q in space at every vertex, `(n_vertices, 3, 3)`: tangent, symmetric, traceless."),
            prop<get_q_local>("q_local", "q in the vertex frames as `(Re q, Im q)` = `(Qxx, Qxy)`, `(n_vertices, 2)`."),
            prop<get_frames>("frames", "The vertex frames `(e1, e2, normal)` as rows, `(n_vertices, 3, 3)`."),
            prop<get_director>("director", "Unit director at every vertex in space, `(n_vertices, 3)`."),
            prop<get_order>("order", "Scalar order S = 2 |q| at every vertex."),
            {"velocity", &get_velocity, nullptr,
             "Velocity at every vertex in space, `(n_vertices, 3)`, tangent.\n\n"
             "The flow of the last step; before the first step it is solved from the current Q.",
             nullptr},
            prop<get_mesh>("mesh", "The surface this run is on."),
            prop<get_time>("time", "Simulated time, `n_steps * dt`."),
            prop<get_n_steps>("n_steps", "Steps taken since construction or the last `reset`."),
            prop<get_dt>("dt", "The time step."),
            prop<get_rigid>("rigid_modes", "Rigid rotations removed from the flow (0 with friction)."),
        },
        {{Py_tp_repr, reinterpret_cast<void*>(&repr_slot<T, &run_repr>)}},
        "",
    };
    // Every argument after coherence_length has a default, matching the defaults in construct.
    spec.slots.push_back(constructor<T, construct>(
        spec, "mesh, active_length, coherence_length, dt=None, seed=0, friction=0.0, flow=True, full_stress=True"));
    // Pickling a run is refused with this message, which tells the user to send the mesh and
    // arguments instead.
    never_travels<T>(spec,
                     "a run is bound to the thread that created it; send its mesh (which pickles) and "
                     "its arguments, and build the run where it is to be stepped");
    return spec;
}

}  // namespace

// The bound type's path is set before the class is registered.
void register_surface_run(PyObject* module) {
    bound_type_path<SurfaceRun> = "kestrane_surfaces::SurfaceRun";
    register_class<T>(module, "SurfaceRun", &describe);
}

}  // namespace kestrane::py
