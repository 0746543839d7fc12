// QField2D, ScalarField2D and VelocityField2D.
#include "core/field2d.hpp"

#include "core/format.hpp"
#include "python/grid2d/grid2d.hpp"
#include "python/runtime/classdef.hpp"
#include "python/runtime/pickle.hpp"

namespace kestrane::py {

namespace {

using u64 = std::uint64_t;

// Converts a vertex count to the signed Py_ssize_t that numpy shapes are given in.
Py_ssize_t rows(std::size_t n) { return static_cast<Py_ssize_t>(n); }

// True when an array of `length` rows has one per vertex. A grid whose vertex count
// overflows matches no array: nothing is allocated for it, so it is a shape error.
bool holds_vertices(Py_ssize_t length, u64 nx, u64 ny) {
    u64 n;
    // For example, nx 4 and ny 3 accept only a length of 12. With nx = ny = 2^32 the product
    // overflows, so every length is rejected.
    return !__builtin_mul_overflow(nx, ny, &n) && static_cast<u64>(length) == n;
}

// ---- QField2D ----

PyObject* q_zeros(Call& c) {
    // Arguments arrive as nx, ny, dx, the order given in the zeros signature string.
    auto [nx, ny, dx] = c.args<u64, u64, double>();
    return wrap(QField2D::zeros(nx, ny, dx));
}

PyObject* q_uniform(Call& c) {
    auto [nx, ny, dx, q1, q2] = c.args<u64, u64, double, double, double>();
    return wrap(QField2D::uniform(nx, ny, dx, q1, q2));
}

PyObject* q_random_perturbation(Call& c) {
    // The seed is read as u64, so the whole range 0 to 2**64 - 1 stated in the docstring is
    // accepted.
    auto [nx, ny, dx, amplitude, seed] = c.args<u64, u64, double, double, u64>();
    return wrap(QField2D::random_perturbation(nx, ny, dx, amplitude, seed));
}

// from_numpy requires exactly nx*ny rows and two columns before anything is built. With nx 4 and
// ny 3, shape (12, 2) passes, while (12, 3) or (11, 2) raises ValueError.
PyObject* q_from_numpy(Call& c) {
    auto [arr, nx, ny, dx] = c.args<Array<2, 2>, u64, u64, double>();
    const auto& shape = arr.in.shape;
    if (!holds_vertices(shape[0], nx, ny) || shape[1] != 2) {
        // exact_product writes the expected row count even when nx*ny does not fit in 64 bits, so
        // the message states the true product.
        raise(PyExc_ValueError, "expected shape (" + exact_product(nx, ny) + ", 2), got (" +
                                    std::to_string(shape[0]) + ", " + std::to_string(shape[1]) + ")");
    }
    // The checked values are moved into the field in row-major order: vertex (i, j) is entry i*ny
    // + j.
    return wrap(QField2D::from_values(nx, ny, dx, std::move(arr.in.values)));
}

PyObject* q_to_numpy(Call& c) {
    Shared<QField2D> q(c.self());
    // Exports every vertex's (q1, q2) pair as a (len, 2) array.
    return array_from(q->values, {rows(q->len()), 2});
}

PyObject* q_order_param(Call& c) {
    Shared<QField2D> q(c.self());
    // One order-parameter value per vertex, so the shape is (len,).
    return array_from(q->order_param(), {rows(q->len())});
}

PyObject* q_director_angle(Call& c) {
    Shared<QField2D> q(c.self());
    // One director angle per vertex, with the same (len,) shape as order_param.
    return array_from(q->director_angle(), {rows(q->len())});
}

// Returns the field's mean of S as a Python float.
PyObject* q_mean_order_param(Call& c) {
    return to_python(Shared<QField2D>(c.self())->mean_order_param());
}

PyObject* q_max_norm(Call& c) { return to_python(Shared<QField2D>(c.self())->max_norm()); }

// The repr calls mean_order_param, so each repr computes a mean over every vertex.
std::string q_repr(const QField2D& q) {
    return "QField2D(nx=" + std::to_string(q.nx) + ", ny=" + std::to_string(q.ny) +
           ", dx=" + format_fixed(q.dx, 3) + ", <S>=" + format_fixed(q.mean_order_param(), 4) + ")";
}

// Backs Python len(), which gives the vertex count rather than the number of stored doubles.
std::size_t q_len(const QField2D& q) { return q.len(); }

// Travels as the arguments of from_numpy.
PyObject* q_state(PyObject* self, const QField2D& q) {
    // The state tuple has the same shape as from_numpy's arguments (arr, nx, ny, dx), so
    // unpickling rebuilds the field through q_from_numpy and its shape check. The array is a
    // frozen view tied to self.
    return tuple_of(Ref(frozen_view(self, q.values, {rows(q.len()), 2})), Ref(to_python(q.nx)),
                    Ref(to_python(q.ny)), Ref(to_python(q.dx)));
}

// Builds the QField2D class spec: four static factories, six methods and three member descriptors,
// plus repr and len slots. defects and save_vtk use implementations declared in grid2d.hpp.
ClassSpec describe_qfield() {
    using T = QField2D;
    ClassSpec spec{
        "QField2D",
        "2D Q-tensor field with numpy interop.\n\n"
        "Values are stored row-major: vertex (i, j) is entry i*ny + j. numpy conversions use an\n"
        "(nx*ny, 2) float64 array of (q1, q2) = (Qxx, Qxy); reshape in Python to (nx, ny, 2).",
        {
            static_method<T, q_zeros>("zeros", "nx, ny, dx",
                                      "The field Q = 0 on an nx x ny grid of spacing dx."),
            static_method<T, q_uniform>("uniform", "nx, ny, dx, q1, q2",
                                        "The same (q1, q2) = (Qxx, Qxy) at every vertex."),
            static_method<T, q_random_perturbation>(
                "random_perturbation", "nx, ny, dx, amplitude, seed",
                "q1 and q2 of every vertex uniform in [-amplitude, amplitude], from the library's\n"
                "64-bit congruential stream started at `seed` (0 to 2**64 - 1): equal arguments give\n"
                "equal fields on every machine."),
            static_method<T, q_from_numpy>(
                "from_numpy", "arr, nx, ny, dx",
                "Import from a float64 numpy array of shape (nx*ny, 2); the data is copied into "
                "the field."),
            method<T, q_to_numpy>("to_numpy", "",
                                  "Export as numpy array of shape (nx*ny, 2). Reshape in Python:\n"
                                  "q_arr = q_field.to_numpy().reshape(nx, ny, 2)"),
            method<T, q_order_param>("order_param", "",
                                     "Scalar order parameter S = 2*sqrt(q1^2 + q2^2), shape (nx*ny,).\n"
                                     "Reshape in Python: S = q_field.order_param().reshape(nx, ny)"),
            method<T, q_director_angle>(
                "director_angle", "",
                "Director angle theta = atan2(q2, q1)/2 in [-pi/2, pi/2], shape (nx*ny,)."),
            method<T, q_mean_order_param>("mean_order_param", "",
                                          "Spatial mean of S = 2*sqrt(q1^2 + q2^2)."),
            method<T, q_max_norm>("max_norm", "",
                                  "Largest |q| = sqrt(q1^2 + q2^2) over the vertices (NaN skipped; 0.0 for\n"
                                  "an empty field)."),
            method<T, q2d_defects>("defects", "threshold=1.5707963267948966", q2d_defects_doc),
            method<T, q2d_save_vtk>("save_vtk", "path", save_vtk_doc_2d(q2d_save_vtk_doc)),
        },
        {field<&T::nx>("nx", "Number of vertices along x (the first index i)."),
         field<&T::ny>("ny", "Number of vertices along y (the second index j)."),
         field<&T::dx>("dx", "Grid spacing, the same along x and y.")},
        {
            {Py_tp_repr, reinterpret_cast<void*>(&repr_slot<T, q_repr>)},
            {Py_sq_length, reinterpret_cast<void*>(&len_slot<T, q_len>)},
        },
        "",
    };
    // Pickling pairs q_state with q_from_numpy, as the note on q_state describes.
    travels_by<T, q_state, q_from_numpy>(spec);
    return spec;
}

// ---- ScalarField2D ----

PyObject* s_zeros(Call& c) {
    auto [nx, ny, dx] = c.args<u64, u64, double>();
    // Builds the all-zero scalar field of nx*ny vertices.
    return wrap(ScalarField2D::zeros(nx, ny, dx));
}

PyObject* s_uniform(Call& c) {
    auto [nx, ny, dx, val] = c.args<u64, u64, double, double>();
    return wrap(ScalarField2D::uniform(nx, ny, dx, val));
}

// The scalar import takes a 1D array and checks only its length against nx*ny. With nx 4 and ny 3,
// an array of length 12 passes and any other length raises ValueError.
PyObject* s_from_numpy(Call& c) {
    auto [arr, nx, ny, dx] = c.args<Array<1>, u64, u64, double>();
    if (!holds_vertices(arr.in.shape[0], nx, ny)) {
        raise(PyExc_ValueError, "expected length " + exact_product(nx, ny) + ", got " +
                                    std::to_string(arr.in.shape[0]));
    }
    // The checked values are moved into the field.
    return wrap(ScalarField2D::from_values(nx, ny, dx, std::move(arr.in.values)));
}

PyObject* s_to_numpy(Call& c) {
    Shared<ScalarField2D> s(c.self());
    // Exports one value per vertex as a 1D array of length len.
    return array_from(s->values, {rows(s->len())});
}

// One wrapper template serves five observables: the template argument is a const member function
// returning double, called on the shared field.
template <double (ScalarField2D::*Observable)() const>
PyObject* s_observable(Call& c) {
    // Dereferences the Shared handle, calls the member through the pointer and converts the double
    // to a Python float.
    return to_python((*Shared<ScalarField2D>(c.self()).*Observable)());
}

// The repr computes both the mean and the variance over the whole field each time it is called.
std::string s_repr(const ScalarField2D& s) {
    return "ScalarField2D(nx=" + std::to_string(s.nx) + ", ny=" + std::to_string(s.ny) +
           ", dx=" + format_fixed(s.dx, 3) + ", <φ>=" + format_fixed(s.mean_value(), 4) +
           ", Var[φ]=" + format_exp(s.variance(), 4) + ")";
}

std::size_t s_len(const ScalarField2D& s) { return s.len(); }

PyObject* s_state(PyObject* self, const ScalarField2D& s) {
    // The state matches s_from_numpy's (arr, nx, ny, dx) argument order, with a 1D frozen view of
    // the values.
    return tuple_of(Ref(frozen_view(self, s.values, {rows(s.len())})), Ref(to_python(s.nx)),
                    Ref(to_python(s.ny)), Ref(to_python(s.dx)));
}

// Builds the ScalarField2D class spec: three static factories, seven methods and the same three
// grid members as QField2D, with repr and len slots.
ClassSpec describe_scalar() {
    using T = ScalarField2D;
    ClassSpec spec{
        "ScalarField2D",
        "2D scalar field φ(x,y) with numpy interop.\n"
        "Used for the lipid volume fraction in the BECH simulation.\n"
        "numpy conversions use a 1D array of length nx*ny; reshape in Python to (nx, ny).",
        {
            static_method<T, s_zeros>("zeros", "nx, ny, dx", "The field 0 on an nx x ny grid of spacing dx."),
            static_method<T, s_uniform>("uniform", "nx, ny, dx, val", "The value `val` at every vertex."),
            static_method<T, s_from_numpy>("from_numpy", "arr, nx, ny, dx",
                                           "Import from a 1D numpy array of length nx*ny."),
            method<T, s_to_numpy>("to_numpy", "",
                                  "Export as 1D numpy array of length nx*ny. Reshape in Python to (nx, ny)."),
            method<T, s_observable<&T::mean_value>>("mean_value", "", "Mean of the values (NaN for an empty field)."),
            method<T, s_observable<&T::variance>>("variance", "",
                                                 "Variance <phi^2> - <phi>^2 of the values, never below 0.0."),
            method<T, s_observable<&T::max_value>>("max_value", "", "Largest value (NaN skipped; -inf if none)."),
            method<T, s_observable<&T::min_value>>("min_value", "", "Smallest value (NaN skipped; inf if none)."),
            method<T, s_observable<&T::mean_gradient_sq>>(
                "mean_gradient_sq", "",
                "Mean of |grad phi|^2 by central differences on the periodic grid."),
            method<T, scalar2d_save_vtk>("save_vtk", "path", save_vtk_doc_2d(scalar2d_save_vtk_doc)),
        },
        {field<&T::nx>("nx", "Number of vertices along x (the first index i)."),
         field<&T::ny>("ny", "Number of vertices along y (the second index j)."),
         field<&T::dx>("dx", "Grid spacing, the same along x and y.")},
        {
            {Py_tp_repr, reinterpret_cast<void*>(&repr_slot<T, s_repr>)},
            {Py_sq_length, reinterpret_cast<void*>(&len_slot<T, s_len>)},
        },
        "",
    };
    // Unpickling goes through s_from_numpy, so a restored field passes the same length check as an
    // import.
    travels_by<T, s_state, s_from_numpy>(spec);
    return spec;
}

// ---- VelocityField2D ----

PyObject* v_to_numpy(Call& c) {
    Shared<VelocityField2D> v(c.self());
    // Exports the velocity at each vertex as a (len, 2) array, in the same row-major layout as
    // QField2D.
    return array_from(v->values, {rows(v->len()), 2});
}

PyObject* v_state(PyObject* self, const VelocityField2D& v) {
    // The state has the same four-part form as the other fields: a frozen (len, 2) view, then nx,
    // ny and dx.
    return tuple_of(Ref(frozen_view(self, v.values, {rows(v.len()), 2})), Ref(to_python(v.nx)),
                    Ref(to_python(v.ny)), Ref(to_python(v.dx)));
}

// Only ever made by a solve; restored from the same values.
PyObject* v_restore(Call& c) {
    // The restore applies the same row and column check as QField2D.from_numpy and then builds the
    // field directly from its members.
    auto [arr, nx, ny, dx] = c.args<Array<2, 2>, u64, u64, double>();
    const auto& shape = arr.in.shape;
    if (!holds_vertices(shape[0], nx, ny) || shape[1] != 2) {
        raise(PyExc_ValueError, "expected shape (" + exact_product(nx, ny) + ", 2), got (" +
                                    std::to_string(shape[0]) + ", " + std::to_string(shape[1]) + ")");
    }
    return wrap(VelocityField2D{nx, ny, dx, std::move(arr.in.values)});
}

std::string v_repr(const VelocityField2D& v) {
    return "VelocityField2D(nx=" + std::to_string(v.nx) + ", ny=" + std::to_string(v.ny) +
           ", dx=" + format_fixed(v.dx, 3) + ")";
}

// The VelocityField2D spec exposes no factories, only to_numpy and save_vtk, so from Python a
// velocity field comes from a solve or from unpickling.
ClassSpec describe_velocity() {
    using T = VelocityField2D;
    ClassSpec spec{
        "VelocityField2D",
        "2D velocity field with numpy interop.",
        {method<T, v_to_numpy>("to_numpy", "",
                               "Export as numpy array of shape (nx*ny, 2). Reshape to (nx, ny, 2) in Python."),
         method<T, velocity2d_save_vtk>("save_vtk", "path", save_vtk_doc_2d(velocity2d_save_vtk_doc))},
        {field<&T::nx>("nx", "Number of vertices along x (the first index i)."),
         field<&T::ny>("ny", "Number of vertices along y (the second index j)."),
         field<&T::dx>("dx", "Grid spacing, the same along x and y.")},
        {{Py_tp_repr, reinterpret_cast<void*>(&repr_slot<T, v_repr>)}},
        "",
    };
    // The restore function is private, and its argument list is given explicitly because no public
    // method carries it.
    travels_privately<T, v_state, v_restore>(spec, "arr, nx, ny, dx");
    return spec;
}

}  // namespace

// Each register function adds one class under its Python name, with the matching describe function
// supplying the spec.
void register_qfield2d(PyObject* module) { register_class<QField2D>(module, "QField2D", describe_qfield); }
void register_scalar_field2d(PyObject* module) {
    register_class<ScalarField2D>(module, "ScalarField2D", describe_scalar);
}
void register_velocity_field2d(PyObject* module) {
    register_class<VelocityField2D>(module, "VelocityField2D", describe_velocity);
}

}  // namespace kestrane::py
