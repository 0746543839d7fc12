// ParaView files of the 2D fields: QField2D, ScalarField2D and VelocityField2D.save_vtk, image
// data one vertex thick, as the 3D field writes them.
#include "core/export_arrays.hpp"
#include "core/field2d.hpp"
#include "python/grid2d/grid2d.hpp"
#include "python/runtime/call.hpp"
#include "python/runtime/instance.hpp"
#include "python/runtime/vtk_files.hpp"

namespace kestrane::py {

namespace {

// Appended by save_vtk_doc_2d directly after each method's head text, which is why it starts with
// a space.
const char path_text[] =
    " Vertex (i, j) sits at (i, j, 0) * dx. `path` is a str or path object ending in `.vti`.\n"
    "Needs the optional package vtk: pip install 'kestrane[vtk]'.";

// The borrow of the field ends before VTK runs: writing calls back into Python.
template <class Field, class Arrays>
PyObject* save_image(Call& c, Arrays&& arrays_of) {
    const FilePath path = c.get<FilePath>(0);
    // The extension is checked before the field is touched, so a wrong path fails without any
    // copying.
    check_vtk_extension(path.text, ".vti", "image data");
    std::array<std::uint64_t, 3> dims;
    double dx = 0.0;
    std::vector<VtkArray> arrays;
    {
        Shared<Field> f(c.self());
        // A 2D field is written as a 3D image one vertex thick along z, with the same spacing dx
        // on every axis.
        dims = {f->nx, f->ny, 1};
        dx = f->dx;
        // Everything the write needs (dims, dx and the arrays) is copied out while the borrow is
        // held.
        arrays = arrays_of(*f);
    }
    write_vtk_image(path.text, dims, dx, arrays);
    return none();
}

// Two numbers a vertex, (a, b), as the split components.
void split_pairs(const std::vector<double>& values, std::vector<double>& a, std::vector<double>& b) {
    // The values interleave two numbers per vertex: {a0, b0, a1, b1} gives a = {a0, a1} and b =
    // {b0, b1}.
    a.resize(values.size() / 2);
    b.resize(values.size() / 2);
    for (std::size_t k = 0; k < a.size(); ++k) {
        a[k] = values[2 * k];
        b[k] = values[2 * k + 1];
    }
}

}  // namespace

const char q2d_save_vtk_doc[] =
    "Write the field as VTK image data (`.vti`) for ParaView.\n\n"
    "Point arrays: `Q`, the tensor [[q1, q2], [q2, -q1]] as a 3x3 tensor with a zero third row\n"
    "and column (nine components, row by row); `S` = 2 sqrt(q1^2 + q2^2); `director`,\n"
    "(cos t, sin t, 0) with t = atan2(q2, q1) / 2.";

const char scalar2d_save_vtk_doc[] =
    "Write the field as VTK image data (`.vti`) for ParaView, as the point array `phi`.";

const char velocity2d_save_vtk_doc[] =
    "Write the field as VTK image data (`.vti`) for ParaView, as the point array `velocity`\n"
    "(vx, vy, 0).";

const char* save_vtk_doc_2d(const char* head) { return keep(std::string(head) + path_text); }

PyObject* q2d_save_vtk(Call& c) {
    return save_image<QField2D>(c, [](const QField2D& q) {
        std::vector<double> qxx, qxy;
        // qxx and qxy receive the q1 and q2 components of each vertex.
        split_pairs(q.values, qxx, qxy);
        std::vector<VtkArray> arrays;
        // Each array is reordered so that x varies fastest; the last argument is the component
        // count per vertex, nine for the full tensor.
        arrays.push_back({"Q", x_fastest(planar_full_tensors(qxx, qxy), q.nx, q.ny, 1, 9), 9});
        arrays.push_back({"S", x_fastest(q.order_param(), q.nx, q.ny, 1, 1), 1});
        arrays.push_back({"director", x_fastest(planar_directors(qxx, qxy), q.nx, q.ny, 1, 3), 3});
        return arrays;
    });
}

PyObject* scalar2d_save_vtk(Call& c) {
    return save_image<ScalarField2D>(c, [](const ScalarField2D& s) {
        return std::vector<VtkArray>{{"phi", x_fastest(s.values, s.nx, s.ny, 1, 1), 1}};
    });
}

PyObject* velocity2d_save_vtk(Call& c) {
    return save_image<VelocityField2D>(c, [](const VelocityField2D& v) {
        // Zero-initialised, so each vertex's third component stays 0: (vx, vy) becomes (vx, vy,
        // 0).
        std::vector<double> planar(3 * v.len());
        for (std::size_t k = 0; k < v.len(); ++k) {
            planar[3 * k] = v.values[2 * k];
            planar[3 * k + 1] = v.values[2 * k + 1];
        }
        return std::vector<VtkArray>{{"velocity", x_fastest(planar, v.nx, v.ny, 1, 3), 3}};
    });
}

}  // namespace kestrane::py
