// QField3D, VelocityField3D and ScalarField3D.
#include "core/field3d.hpp"

#include "core/format.hpp"
#include "geo/disclination_line.hpp"
#include "python/grid3d/grid3d.hpp"
#include "python/runtime/classdef.hpp"
#include "python/runtime/pickle.hpp"

namespace kestrane::py {

namespace {

using u64 = std::uint64_t;

// Converts an unsigned grid count into the signed size type that the numpy shapes below use.
Py_ssize_t dim(u64 n) { return static_cast<Py_ssize_t>(n); }

// Builds the shared repr prefix. It is left without its closing parenthesis so that each class can
// append its own extras and then ")". For example, a 16x16x16 grid with dx=1 gives
// "QField3D(nx=16, ny=16, nz=16, dx=1.000".
template <class F>
std::string grid_text(const char* name, const F& f) {
    return std::string(name) + "(nx=" + std::to_string(f.nx) + ", ny=" + std::to_string(f.ny) +
           ", nz=" + std::to_string(f.nz) + ", dx=" + format_fixed(f.dx, 3);
}

// ---- QField3D ----

PyObject* q_zeros(Call& c) {
    // Arguments are unpacked in the order of the Python signature "nx, ny, nz, dx", and each is
    // converted to the listed C++ type.
    auto [nx, ny, nz, dx] = c.args<u64, u64, u64, double>();
    return wrap(QField3D::zeros(nx, ny, nz, dx));
}

PyObject* q_uniform(Call& c) {
    // Only the five independent components are taken. q33 is not an argument, because the class
    // docstring says it is recovered as -(q11+q22).
    auto [nx, ny, nz, dx, q11, q12, q13, q22, q23] =
        c.args<u64, u64, u64, double, double, double, double, double, double>();
    return wrap(QField3D::uniform(nx, ny, nz, dx, q11, q12, q13, q22, q23));
}

PyObject* q_random_perturbation(Call& c) {
    // The seed is read as an unsigned 64-bit integer and passed straight to the core generator
    // together with the amplitude.
    auto [nx, ny, nz, dx, amplitude, seed] = c.args<u64, u64, u64, double, double, u64>();
    return wrap(QField3D::random_perturbation(nx, ny, nz, dx, amplitude, seed));
}

PyObject* q_from_numpy(Call& c) {
    // Imports values after checking their shape. The array is requested with the Array<2, 5>
    // descriptor, and its shape and values are then read from arr.in.
    auto [arr, nx, ny, nz, dx] = c.args<Array<2, 5>, u64, u64, u64, double>();
    // n is the expected row count. For a 4x4x4 grid this is 64, which matches the nx*ny*nz stated
    // in the class docstring.
    const std::size_t n = vertex_count(nx, ny, nz);
    const auto& shape = arr.in.shape;
    // Both dimensions are checked. A 64-vertex grid given a (60, 5) array raises ValueError with
    // the message "expected shape (64, 5), got (60, 5)".
    if (static_cast<std::size_t>(shape[0]) != n || shape[1] != 5) {
        raise(PyExc_ValueError, "expected shape (" + std::to_string(n) + ", 5), got (" +
                                    std::to_string(shape[0]) + ", " + std::to_string(shape[1]) + ")");
    }
    // The converted values are moved into the new field, so this wrapper makes no second copy of
    // them.
    return wrap(QField3D::from_values(nx, ny, nz, dx, std::move(arr.in.values)));
}

// The getter reshapes the flat storage to (nx, ny, nz, 5) without reordering. This works because k
// = (i*ny + j)*nz + l puts l fastest, which matches C order with the five components innermost.
PyObject* q_array(const QField3D& q) {
    return array_from(q.values, {dim(q.nx), dim(q.ny), dim(q.nz), 5});
}

// The per-vertex S values come back flat with length len(). Reshaping to (nx, ny, nz) is left to
// Python, as the method docstring says.
PyObject* q_scalar_order(Call& c) {
    Shared<QField3D> q(c.self());
    return array_from(q->scalar_order(), {dim(q->len())});
}

// The biaxiality values follow the same flat layout as scalar_order, one value per vertex in
// storage order.
PyObject* q_biaxiality(Call& c) {
    Shared<QField3D> q(c.self());
    return array_from(q->biaxiality(), {dim(q->len())});
}

// Each detected line is wrapped into its own Python object, and the lines are returned as a list
// in the order detection produced them.
PyObject* q_disclination_lines(Call& c) {
    Shared<QField3D> q(c.self());
    return list_of_wrapped(detect_disclination_lines(*q));
}

// mean_s and max_norm return one plain Python number each, computed on the core field.
PyObject* q_mean_s(Call& c) { return to_python(Shared<QField3D>(c.self())->mean_s()); }
PyObject* q_max_norm(Call& c) { return to_python(Shared<QField3D>(c.self())->max_norm()); }

// The repr recomputes the mean scalar order through mean_s and prints it to four decimals after
// the grid prefix.
std::string q_repr(const QField3D& q) {
    return grid_text("QField3D", q) + ", <S>=" + format_fixed(q.mean_s(), 4) + ")";
}

// Travels as the arguments of from_numpy.
PyObject* q_state(PyObject* self, const QField3D& q) {
    // The tuple's order (arr, nx, ny, nz, dx) is exactly the argument order of from_numpy, which
    // is the restore function. The array is given the flat (len, 5) shape that from_numpy's check
    // accepts, not the (nx, ny, nz, 5) shape of .q.
    return tuple_of(Ref(frozen_view(self, q.values, {dim(q.len()), 5})), Ref(to_python(q.nx)),
                    Ref(to_python(q.ny)), Ref(to_python(q.nz)), Ref(to_python(q.dx)));
}

// Assembles the Python class: static constructors and methods first, then the getter and read-only
// grid fields, then the repr slot. The save_vtk entry uses the function and docstring declared in
// grid3d.hpp.
ClassSpec describe_qfield() {
    using T = QField3D;
    ClassSpec spec{
        "QField3D",
        "3D Q-tensor field with numpy interop.\n"
        "Stored as a flat array of five-component records [q11, q12, q13, q22, q23], vertex (i, j, l) at k = (i*ny + j)*nz + l.\n"
        "numpy conversions use a (nx*ny*nz, 5) f64 array; the `.q` property returns\n"
        "a (nx, ny, nz, 5) array. Scalar observables have shape (nx*ny*nz,); reshape\n"
        "in Python to (nx, ny, nz).",
        {
            static_method<T, q_zeros>("zeros", "nx, ny, nz, dx", "All-zero 3D Q-tensor field."),
            static_method<T, q_uniform>(
                "uniform", "nx, ny, nz, dx, q11, q12, q13, q22, q23",
                "Uniform 3D Q-tensor field. Provide the five independent components\n"
                "q11, q12, q13, q22, q23 explicitly; q33 = -(q11+q22) is recovered on demand."),
            static_method<T, q_random_perturbation>(
                "random_perturbation", "nx, ny, nz, dx, amplitude, seed",
                "Small-amplitude random perturbation around zero.\n\n"
                "Each component is drawn uniformly from [-amplitude, amplitude]."),
            static_method<T, q_from_numpy>(
                "from_numpy", "arr, nx, ny, nz, dx",
                "Import from a numpy array of shape (nx*ny*nz, 5).\n"
                "The data is copied into the field's own storage."),
            method<T, q_scalar_order>("scalar_order", "",
                                      "Scalar order parameter S at each vertex, shape (nx*ny*nz,).\n"
                                      "Reshape in Python to (nx, ny, nz). NaN at a vertex whose\n"
                                      "tensor is not finite."),
            method<T, q_biaxiality>(
                "biaxiality", "",
                "Biaxiality parameter P = lambda_mid - lambda_min at each vertex, shape (nx*ny*nz,).\n"
                "Reshape in Python to (nx, ny, nz). NaN at a vertex whose tensor is not finite."),
            method<T, q_mean_s>("mean_s", "", "Mean scalar order parameter over the whole field."),
            method<T, q_disclination_lines>(
                "disclination_lines", "",
                "The disclination lines of the field, as a list of `DisclinationLine`.\n\n"
                "Every grid cell takes the director of the tensor averaged over its eight corners, and\n"
                "a grid edge is pierced when the director comes back reversed round the four cells\n"
                "that share the edge. Pierced edges are traced through the vertices they share into\n"
                "lines, one object per physical line: a loop is one closed line, a line through the\n"
                "periodic box is one closed line with a non-zero `winding`, and where two lines pass\n"
                "the same vertex each goes straight on. The 3D runs count these lines in their\n"
                "statistics (`n_disclination_lines`, and `total_line_length` as the number of\n"
                "vertices). Lines come in the order of the first pierced edge of each in vertex order."),
            method<T, q_max_norm>("max_norm", "", "Maximum Frobenius norm over all vertices."),
            method<T, q_save_vtk>("save_vtk", "path", q_save_vtk_doc),
        },
        {
            getter<T, q_array>("q",
                               "Q-tensor components as a numpy array of shape (nx, ny, nz, 5).\n\n"
                               "Access individual components in Python: arr[..., 0] = q11, arr[..., 1] = q12, etc."),
            field<&T::nx>("nx"),
            field<&T::ny>("ny"),
            field<&T::nz>("nz"),
            field<&T::dx>("dx"),
        },
        {{Py_tp_repr, reinterpret_cast<void*>(&repr_slot<T, q_repr>)}},
        "",
    };
    // Pickling is tied to q_state and q_from_numpy. Any change to the state tuple must keep it
    // matching from_numpy's signature and shape check.
    travels_by<T, q_state, q_from_numpy>(spec);
    return spec;
}

// ---- VelocityField3D ----

PyObject* v_zeros(Call& c) {
    auto [nx, ny, nz, dx] = c.args<u64, u64, u64, double>();
    // Same argument order as the Q-tensor and scalar zeros constructors.
    return wrap(VelocityField3D::zeros(nx, ny, nz, dx));
}

PyObject* v_uniform(Call& c) {
    // The velocity is read as one three-element sequence, not as three separate arguments.
    auto [nx, ny, nz, dx, u] = c.args<u64, u64, u64, double, std::array<double, 3>>();
    return wrap(VelocityField3D::uniform(nx, ny, nz, dx, u));
}

// Uses the same C-order reshape as the q getter, with three components innermost.
PyObject* v_array(const VelocityField3D& v) {
    return array_from(v.values, {dim(v.nx), dim(v.ny), dim(v.nz), 3});
}

// The repr has no extra statistic; it only closes the shared prefix.
std::string v_repr(const VelocityField3D& v) { return grid_text("VelocityField3D", v) + ")"; }

PyObject* v_state(PyObject* self, const VelocityField3D& v) {
    // The state array is flat (len, 3), matching the shape check in v_restore.
    return tuple_of(Ref(frozen_view(self, v.values, {dim(v.len()), 3})), Ref(to_python(v.nx)),
                    Ref(to_python(v.ny)), Ref(to_python(v.nz)), Ref(to_python(v.dx)));
}

// No public constructor takes values: restored from the state alone.
PyObject* v_restore(Call& c) {
    // Mirrors q_from_numpy with three columns. It is reachable only as the restore step of
    // pickling.
    auto [arr, nx, ny, nz, dx] = c.args<Array<2, 3>, u64, u64, u64, double>();
    const std::size_t n = vertex_count(nx, ny, nz);
    const auto& shape = arr.in.shape;
    // A mismatch in rows or columns raises ValueError, for example "expected shape (64, 3), got
    // (64, 5)".
    if (static_cast<std::size_t>(shape[0]) != n || shape[1] != 3) {
        raise(PyExc_ValueError, "expected shape (" + std::to_string(n) + ", 3), got (" +
                                    std::to_string(shape[0]) + ", " + std::to_string(shape[1]) + ")");
    }
    return wrap(VelocityField3D::from_values(nx, ny, nz, dx, std::move(arr.in.values)));
}

ClassSpec describe_velocity() {
    using T = VelocityField3D;
    ClassSpec spec{
        "VelocityField3D",
        "3D velocity field with numpy interop.\n"
        "Stored as a flat array of three-component records [ux, uy, uz], vertex (i, j, l) at k = (i*ny + j)*nz + l.\n"
        "The `.u` property returns a (nx, ny, nz, 3) array.",
        {
            static_method<T, v_zeros>("zeros", "nx, ny, nz, dx", "All-zero 3D velocity field."),
            static_method<T, v_uniform>(
                "uniform", "nx, ny, nz, dx, u",
                "Uniform 3D velocity field. Provide the three velocity components [ux, uy, uz]."),
        },
        {
            getter<T, v_array>("u",
                               "Velocity components as a numpy array of shape (nx, ny, nz, 3).\n\n"
                               "Access individual components in Python: arr[..., 0] = ux, arr[..., 1] = uy, arr[..., 2] = uz."),
            field<&T::nx>("nx"),
            field<&T::ny>("ny"),
            field<&T::nz>("nz"),
            field<&T::dx>("dx"),
        },
        {{Py_tp_repr, reinterpret_cast<void*>(&repr_slot<T, v_repr>)}},
        "",
    };
    // There is no public from_numpy here, so travels_privately is given the argument names of
    // v_restore explicitly.
    travels_privately<T, v_state, v_restore>(spec, "arr, nx, ny, nz, dx");
    return spec;
}

// ---- ScalarField3D ----

PyObject* s_zeros(Call& c) {
    auto [nx, ny, nz, dx] = c.args<u64, u64, u64, double>();
    return wrap(ScalarField3D::zeros(nx, ny, nz, dx));
}

PyObject* s_uniform(Call& c) {
    auto [nx, ny, nz, dx, val] = c.args<u64, u64, u64, double, double>();
    return wrap(ScalarField3D::uniform(nx, ny, nz, dx, val));
}

PyObject* s_from_numpy(Call& c) {
    // Expects a one-dimensional array, so only its length is checked below.
    auto [arr, nx, ny, nz, dx] = c.args<Array<1>, u64, u64, u64, double>();
    const std::size_t n = vertex_count(nx, ny, nz);
    // For a 4x4x4 grid, an array of length 60 raises "expected array of length 64, got 60".
    if (static_cast<std::size_t>(arr.in.shape[0]) != n) {
        raise(PyExc_ValueError, "expected array of length " + std::to_string(n) + ", got " +
                                    std::to_string(arr.in.shape[0]));
    }
    return wrap(ScalarField3D::from_values(nx, ny, nz, dx, std::move(arr.in.values)));
}

// Unlike .q and .u, phi stays flat with length len().
PyObject* s_array(const ScalarField3D& s) { return array_from(s.values, {dim(s.len())}); }

// mean and max each return one Python number from the core field.
PyObject* s_mean(Call& c) { return to_python(Shared<ScalarField3D>(c.self())->mean()); }
PyObject* s_max(Call& c) { return to_python(Shared<ScalarField3D>(c.self())->max()); }

std::string s_repr(const ScalarField3D& s) {
    // The repr prints the mean to four decimals, computed on each call.
    return grid_text("ScalarField3D", s) + ", mean=" + format_fixed(s.mean(), 4) + ")";
}

PyObject* s_state(PyObject* self, const ScalarField3D& s) {
    // The state holds a one-dimensional array, matching the length check in s_from_numpy.
    return tuple_of(Ref(frozen_view(self, s.values, {dim(s.len())})), Ref(to_python(s.nx)),
                    Ref(to_python(s.ny)), Ref(to_python(s.nz)), Ref(to_python(s.dx)));
}

ClassSpec describe_scalar() {
    using T = ScalarField3D;
    ClassSpec spec{
        "ScalarField3D",
        "3D scalar field with numpy interop.\n"
        "Stored as a flat array of values, vertex (i, j, l) at k = (i*ny + j)*nz + l.\n"
        "The `.phi` property returns a flat 1D array of length nx*ny*nz.\n"
        "Reshape in Python to (nx, ny, nz) as needed.",
        {
            static_method<T, s_zeros>("zeros", "nx, ny, nz, dx", "All-zero 3D scalar field."),
            static_method<T, s_uniform>("uniform", "nx, ny, nz, dx, val",
                                        "Uniform 3D scalar field with every vertex set to `val`."),
            static_method<T, s_from_numpy>("from_numpy", "arr, nx, ny, nz, dx",
                                           "Import from a flat 1D numpy array of length nx*ny*nz.\n"
                                           "The data is copied into the field's own storage."),
            method<T, s_mean>("mean", "", "Mean value over all vertices."),
            method<T, s_max>("max", "", "Maximum value over all vertices."),
        },
        {
            getter<T, s_array>("phi",
                               "Scalar values as a flat 1D numpy array of length nx*ny*nz.\n"
                               "Reshape in Python to (nx, ny, nz) as needed."),
            field<&T::nx>("nx"),
            field<&T::ny>("ny"),
            field<&T::nz>("nz"),
            field<&T::dx>("dx"),
        },
        {{Py_tp_repr, reinterpret_cast<void*>(&repr_slot<T, s_repr>)}},
        "",
    };
    // Pickling reuses s_from_numpy, so the state and its length check must stay in step.
    travels_by<T, s_state, s_from_numpy>(spec);
    return spec;
}

}  // namespace

// Each register function binds its type's name to its describe routine. register_grid3d calls them
// in a fixed order.
void register_qfield3d(PyObject* module) { register_class<QField3D>(module, "QField3D", describe_qfield); }
void register_velocity_field3d(PyObject* module) {
    register_class<VelocityField3D>(module, "VelocityField3D", describe_velocity);
}
void register_scalar_field3d(PyObject* module) {
    register_class<ScalarField3D>(module, "ScalarField3D", describe_scalar);
}

}  // namespace kestrane::py
