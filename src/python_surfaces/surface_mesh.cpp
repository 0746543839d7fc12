// SurfaceMesh: a closed, oriented triangulated surface, checked when made; pickles as its
// vertex and triangle arrays.
#include "surface/surface_mesh.hpp"

#include <cmath>
#include <string>

#include "core/format.hpp"
#include "python/runtime/classdef.hpp"
#include "python/runtime/pickle.hpp"
#include "python/runtime/released.hpp"
#include "python_surfaces/surfaces.hpp"
#include "surface/surface_domain.hpp"
#include "surface/surface_stokes.hpp"

namespace kestrane::py {

namespace {

using T = SurfaceMesh;
using u64 = std::uint64_t;

Py_ssize_t len(std::size_t n) { return static_cast<Py_ssize_t>(n); }

PyObject* get_vertices(const T& m) { return points_array(m.complex.vertices); }

// Flattens the m triangles row by row into 3m int64 indices. For example, (0,1,2) and (0,2,3)
// become [0,1,2,0,2,3] with shape (2, 3), the layout construct reads back.
PyObject* get_triangles(const T& m) {
    std::vector<std::int64_t> values;
    values.reserve(3 * m.n_triangles());
    for (const auto& t : m.complex.triangles)
        for (std::size_t v : t) values.push_back(static_cast<std::int64_t>(v));
    return array_from(std::move(values), {len(m.n_triangles()), 3});
}

PyObject* get_n_vertices(const T& m) { return to_python(static_cast<u64>(m.n_vertices())); }
PyObject* get_n_triangles(const T& m) { return to_python(static_cast<u64>(m.n_triangles())); }
PyObject* get_n_edges(const T& m) { return to_python(static_cast<u64>(m.complex.n_edges())); }
PyObject* get_euler(const T& m) { return to_python(m.euler_characteristic); }
PyObject* get_area(const T& m) { return to_python(m.area); }

// Only the second dimension is checked here; the row count comes from shape[0]. Vertex k is read
// from the flat row-major values at 3k, 3k+1 and 3k+2.
std::vector<Point3> points_from(const ArrayIn& in) {
    if (in.shape[1] != 3) {
        raise(PyExc_ValueError, "vertices must have shape (n, 3), got (" + std::to_string(in.shape[0]) + ", " +
                                    std::to_string(in.shape[1]) + ")");
    }
    std::vector<Point3> out(static_cast<std::size_t>(in.shape[0]));
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = {in.values[3 * k], in.values[3 * k + 1], in.values[3 * k + 2]};
    return out;
}

// Indices arrive as doubles. Whether each index is below the vertex count is not checked here;
// that is left to make_surface_mesh.
std::vector<std::array<std::size_t, 3>> triangles_from(const ArrayIn& in) {
    if (in.shape[1] != 3) {
        raise(PyExc_ValueError, "triangles must have shape (m, 3), got (" + std::to_string(in.shape[0]) + ", " +
                                    std::to_string(in.shape[1]) + ")");
    }
    std::vector<std::array<std::size_t, 3>> out(static_cast<std::size_t>(in.shape[0]));
    for (std::size_t k = 0; k < out.size(); ++k) {
        for (int j = 0; j < 3; ++j) {
            const double x = in.values[3 * k + static_cast<std::size_t>(j)];
            // An entry must be a whole number, at least 0 and below 9e15, which is under 2^53, so
            // the cast below is exact. For example, 2.5 and -1 are refused. NaN fails the first
            // comparison and is refused too.
            if (!(x >= 0.0 && x < 9.0e15 && std::floor(x) == x)) {
                raise(PyExc_ValueError, "triangle " + std::to_string(k) + " holds " + format_shortest(x) +
                                            ", not a vertex index");
            }
            out[k][static_cast<std::size_t>(j)] = static_cast<std::size_t>(x);
        }
    }
    return out;
}

// The error text of make_surface_mesh becomes the message of a ValueError.
PyObject* made(Result<SurfaceMesh, std::string> mesh) {
    if (!mesh.ok()) raise(PyExc_ValueError, mesh.error());
    return wrap(std::move(mesh.value()));
}

// Serves both as the Python constructor and, through travels_by, as the rebuild from the pickled
// (vertices, triangles) state. Both arrays are converted before make_surface_mesh checks closure,
// manifoldness and orientation.
PyObject* construct(Call& c) {
    ArrayLike<2, 3> vertices = c.get<ArrayLike<2, 3>>(0);
    ArrayLike<2, 3> triangles = c.get<ArrayLike<2, 3>>(1);
    return made(make_surface_mesh(points_from(vertices.in), triangles_from(triangles.in)));
}

// The cap follows the 10 * 4**s + 2 vertex count of the icosphere. At s = 8 that is 10 * 65536 + 2
// = 655362, the figure in the message.
unsigned subdivisions_of(u64 s) {
    if (s > 8) raise(PyExc_ValueError, "subdivisions must be at most 8 (655362 vertices), got " + std::to_string(s));
    return static_cast<unsigned>(s);
}

// Written as a negated test so that NaN, which fails every comparison, is refused along with zero,
// negatives and infinities.
void require_positive(double x, const char* name) {
    if (!(std::isfinite(x) && x > 0.0)) raise(PyExc_ValueError, std::string(name) + " must be positive and finite");
}

// The subdivision count is checked before the radius, so a call with both wrong reports the
// subdivisions.
PyObject* make_icosphere(Call& c) {
    const double radius = c.get<double>(0, 1.0);
    const unsigned s = subdivisions_of(c.get<u64>(1, 3));
    require_positive(radius, "radius");
    return wrap(icosphere(radius, s));
}

PyObject* make_ellipsoid(Call& c) {
    const double a = c.get<double>(0), b = c.get<double>(1), cz = c.get<double>(2);
    const unsigned s = subdivisions_of(c.get<u64>(3, 3));
    require_positive(a, "a");
    require_positive(b, "b");
    require_positive(cz, "c");
    return wrap(ellipsoid(a, b, cz, s));
}

// The defaults n = 48 and m = 16 give 768 vertices. Requiring r < R keeps the surface a ring
// torus, and n, m of at least 3 give each ring at least a triangle's worth of vertices.
PyObject* make_torus(Call& c) {
    const double major = c.get<double>(0), minor = c.get<double>(1);
    const u64 n = c.get<u64>(2, 48), m = c.get<u64>(3, 16);
    require_positive(major, "R");
    require_positive(minor, "r");
    if (!(minor < major)) raise(PyExc_ValueError, "r must be smaller than R (a ring torus)");
    if (n < 3 || m < 3) raise(PyExc_ValueError, "n and m must be at least 3");
    if (n * m > 50'000'000) raise(PyExc_ValueError, "n * m must be at most 50000000");
    return wrap(torus(major, minor, static_cast<std::size_t>(n), static_cast<std::size_t>(m)));
}

// The operator matrices as (rows, cols, values) triplets, for checks with SciPy.
PyObject* triplets(const SparseMatrix& a) {
    std::vector<std::int64_t> rows, cols;
    std::vector<double> values;
    for (int r = 0; r < a.outerSize(); ++r) {
        for (SparseMatrix::InnerIterator it(a, r); it; ++it) {
            rows.push_back(it.row());
            cols.push_back(it.col());
            values.push_back(it.value());
        }
    }
    const Py_ssize_t n = len(values.size());
    return tuple_of(Ref(array_from(std::move(rows), {n})), Ref(array_from(std::move(cols), {n})),
                    Ref(array_from(std::move(values), {n})));
}

// Builds a fresh surface domain on every call. Mass is copied out of the shared domain so that the
// array can take its values by move, and the connection matrix is assembled for the requested
// spin, capped at 8.
PyObject* operators(Call& c) {
    const u64 spin = c.get<u64>(0, 2);
    if (spin > 8) raise(PyExc_ValueError, "spin must be at most 8");
    Shared<T> mesh(c.self());
    SharedSurface d = make_surface_domain(*mesh);
    std::vector<double> mass = d->mass;
    const Py_ssize_t n = len(mass.size());
    const SparseMatrix connection =
        spin_connection_stiffness(d->complex(), d->connection, d->operators.star1, static_cast<int>(spin));
    return tuple_of(Ref(triplets(d->stiffness)), Ref(array_from(std::move(mass), {n})), Ref(triplets(connection)));
}

// Copies the curvature out of a freshly built domain so that the returned array owns its values.
PyObject* curvature(Call& c) {
    Shared<T> mesh(c.self());
    SharedSurface d = make_surface_domain(*mesh);
    std::vector<double> k = d->gaussian_curvature;
    const Py_ssize_t n = len(k.size());
    return array_from(std::move(k), {n});
}

// Every argument is checked while the interpreter lock is held: eta must be positive, friction
// finite and at least 0, the force shaped (n_vertices, 3) and every component finite. Only then is
// the solve started.
PyObject* stokes_flow(Call& c) {
    ArrayLike<2, 3> force_in = c.get<ArrayLike<2, 3>>(0);
    const double eta = c.get<double>(1, 1.0);
    const double friction = c.get<double>(2, 0.0);
    if (!(std::isfinite(eta) && eta > 0.0)) raise(PyExc_ValueError, "eta must be positive and finite");
    if (!(std::isfinite(friction) && friction >= 0.0))
        raise(PyExc_ValueError, "friction must be finite and not negative");
    Shared<T> mesh(c.self());
    if (static_cast<std::size_t>(force_in.in.shape[0]) != mesh->n_vertices() || force_in.in.shape[1] != 3) {
        raise(PyExc_ValueError, "force must have shape (" + std::to_string(mesh->n_vertices()) + ", 3)");
    }
    std::vector<Point3> force = points_from(force_in.in);
    for (const auto& f : force) {
        for (double x : f)
            if (!std::isfinite(x)) raise(PyExc_ValueError, "force holds a non-finite value");
    }
    // The solve below runs with the lock released and reads only this copy, not the mesh object
    // reachable from Python.
    const SurfaceMesh copy = *mesh;
    SurfaceFlow flow = without_lock([&] {
        SurfaceStokes stokes(make_surface_domain(copy), eta, friction);
        return stokes.solve_force(force);
    });
    const Py_ssize_t n = len(flow.psi.size());
    return tuple_of(Ref(array_from(std::move(flow.psi), {n})), Ref(points_array(flow.velocity)));
}

// The pickled state is the same two arrays construct takes, so unpickling re-runs every
// construction check.
PyObject* mesh_state(PyObject*, const T& m) { return tuple_of(Ref(get_vertices(m)), Ref(get_triangles(m))); }

// The area is formatted with format_shortest, as in construct's error messages.
std::string mesh_repr(const T& m) {
    return "SurfaceMesh(vertices=" + std::to_string(m.n_vertices()) + ", triangles=" + std::to_string(m.n_triangles()) +
           ", euler_characteristic=" + std::to_string(m.euler_characteristic) + ", area=" + format_shortest(m.area) + ")";
}

const char mesh_doc[] =
    "A closed, oriented triangulated surface in space.\n\n"
    "Made from `vertices` (n, 3) and `triangles` (m, 3) (vertex indices, each triangle\n"
    "counter-clockwise about the side taken as outside). A surface that is not closed (an edge\n"
    "in one triangle), not manifold (an edge in three or more triangles, a vertex whose\n"
    "triangles make more than one fan), not consistently oriented (an edge run the same way by\n"
    "both its triangles), or that has an unused vertex, a repeated vertex in a triangle or a\n"
    "triangle of zero area is refused with ValueError naming the first bad edge, vertex or\n"
    "triangle. Pickles as its two arrays.";

const char operators_doc[] =
    "The discrete operators, for checks: `(stiffness, mass, connection)`.\n\n"
    "`stiffness` is the cotangent matrix d0^T star1 d0 and `connection` the connection\n"
    "stiffness on spin-`spin` fields as the real symmetric (2n, 2n) matrix acting on interleaved\n"
    "(Re, Im) pairs, both as `(rows, cols, values)` triplets; `mass` the lumped vertex areas.\n"
    "The generalised eigenvalues of (stiffness, diag(mass)) approximate those of -Laplace-\n"
    "Beltrami; those of (connection, mass repeated per pair) those of the rough (Bochner)\n"
    "Laplacian on spin fields, each twice.";

const char stokes_doc[] =
    "Incompressible surface Stokes flow for a force density given per vertex, `(n, 3)`.\n\n"
    "Solves eta (Laplacian u + K u) - grad p - friction u + f = 0 with div u = 0 through the\n"
    "stream function, u = n x grad psi (the normal part of the force is dropped). Returns\n"
    "`(psi, velocity)`: psi of zero mean, `(n,)`, and the vertex velocities `(n, 3)`. Without\n"
    "friction the rigid rotations of a sphere carry no stress: the force's share in them (its\n"
    "net torque) is dropped and the flow has zero net rotation.";

// The static constructors, methods and getters are listed first. The constructor slot and pickle
// hooks are added afterwards because they take the finished spec.
ClassSpec describe() {
    ClassSpec spec{
        "kestrane_surfaces.SurfaceMesh",
        mesh_doc,
        {
            static_method<T, make_icosphere>("icosphere", "radius=1.0, subdivisions=3",
                                             "The icosahedron split `subdivisions` times, on the sphere of\n"
                                             "`radius`: 10 * 4**subdivisions + 2 vertices, outward orientation."),
            static_method<T, make_ellipsoid>("ellipsoid", "a, b, c, subdivisions=3",
                                             "The unit icosphere stretched to semi-axes `a`, `b`, `c` along x, y, z."),
            static_method<T, make_torus>("torus", "R, r, n=48, m=16",
                                         "The torus of revolution about z, tube centre radius `R`, tube radius `r`,\n"
                                         "with `n` vertices round the axis and `m` round the tube."),
            method<T, operators>("operators", "spin=2", operators_doc),
            method<T, stokes_flow>("stokes_flow", "force, eta=1.0, friction=0.0", stokes_doc),
            method<T, curvature>("gaussian_curvature", "",
                                 "The Gaussian curvature per vertex: angle defect over vertex area."),
        },
        {
            getter<T, get_vertices>("vertices", "Vertex positions, `(n_vertices, 3)`."),
            getter<T, get_triangles>("triangles", "Triangle vertex indices, `(n_triangles, 3)` int64."),
            getter<T, get_n_vertices>("n_vertices", "Number of vertices."),
            getter<T, get_n_triangles>("n_triangles", "Number of triangles."),
            getter<T, get_n_edges>("n_edges", "Number of edges."),
            getter<T, get_euler>("euler_characteristic", "V - E + F: 2 for a sphere, 0 for a torus."),
            getter<T, get_area>("area", "Total area of the triangles."),
        },
        {{Py_tp_repr, reinterpret_cast<void*>(&repr_slot<T, &mesh_repr>)}},
        "",
    };
    // The signature text given here is the one Python shows for SurfaceMesh(...).
    spec.slots.push_back(constructor<T, construct>(spec, "vertices, triangles"));
    // Pickling calls mesh_state and unpickling calls construct, so a pickled mesh comes back
    // identical and checked.
    travels_by<T, mesh_state, construct>(spec);
    return spec;
}

}  // namespace

// Outside the anonymous namespace because SurfaceRun's director and velocity outputs also use it.
// n points become an (n, 3) float64 array in row-major order.
PyObject* points_array(const std::vector<Point3>& points) {
    std::vector<double> values;
    values.reserve(3 * points.size());
    for (const auto& p : points) values.insert(values.end(), {p[0], p[1], p[2]});
    return array_from(std::move(values), {len(points.size()), 3});
}

void register_surface_mesh(PyObject* module) { register_class<T>(module, "SurfaceMesh", &describe); }

}  // namespace kestrane::py
