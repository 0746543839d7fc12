// ParaView files of the 3D family: QField3D.save_vtk and DisclinationLine.save_vtk.
#include "core/export_arrays.hpp"
#include "geo/disclination_line.hpp"
#include "python/grid3d/grid3d.hpp"
#include "python/runtime/call.hpp"
#include "python/runtime/vtk_files.hpp"

namespace kestrane::py {

namespace {

// Charge in half units: +1 stands for +1/2 and -1 for -1/2. The final return covers a value
// outside the three enumerators.
double charge_in_halves(DisclinationCharge charge) {
    switch (charge) {
        case DisclinationCharge::half_plus: return 1.0;
        case DisclinationCharge::half_minus: return -1.0;
        case DisclinationCharge::anti: return 0.0;
    }
    return 0.0;
}

// The profile as a number, in the manner of the charge: +1 a +1/2 wedge, -1 a -1/2 wedge, 0 a
// twist, NaN unknown.
double profile_code(double angle) {
    switch (profile_of(angle)) {
        case LineProfile::wedge_plus: return 1.0;
        case LineProfile::wedge_minus: return -1.0;
        case LineProfile::twist: return 0.0;
        case LineProfile::unknown: break;
    }
    // Reached only for an unknown profile, which returns the angle as given.
    return angle;
}

}  // namespace

const char q_save_vtk_doc[] =
    "Write the field as VTK image data (`.vti`) for ParaView.\n\n"
    "Point arrays: `Q`, the full symmetric tensor (nine components, row by row); `S`, the\n"
    "scalar order parameter; `director`, the unit eigenvector of the largest eigenvalue\n"
    "(sign chosen so that its largest component is positive). Vertex (i, j, l) sits at\n"
    "(i, j, l) * dx. `path` is a str or path object ending in `.vti`. Needs the optional\n"
    "package vtk: pip install 'kestrane[vtk]'.";

// Handler for QField3D.save_vtk: checks the extension before any copying, then fills three
// x-fastest point arrays with 9, 1 and 3 components.
PyObject* q_save_vtk(Call& c) {
    const FilePath path = c.get<FilePath>(0);
    check_vtk_extension(path.text, ".vti", "image data");
    std::array<std::uint64_t, 3> dims;
    double dx = 0.0;
    std::vector<VtkArray> arrays;
    {
        // The borrow ends before VTK runs: writing calls back into Python.
        Shared<QField3D> q(c.self());
        dims = {q->nx, q->ny, q->nz};
        dx = q->dx;
        // x_fastest reorders each array so that x varies fastest, the point order of VTK image
        // data; the last argument is the component count per vertex.
        arrays.push_back({"Q", x_fastest(full_tensors(*q), q->nx, q->ny, q->nz, 9), 9});
        arrays.push_back({"S", x_fastest(q->scalar_order(), q->nx, q->ny, q->nz, 1), 1});
        arrays.push_back({"director", x_fastest(directors(*q), q->nx, q->ny, q->nz, 3), 3});
    }
    // Runs after the borrow has ended; dims and dx are copied out so the write needs no field.
    write_vtk_image(path.text, dims, dx, arrays);
    return none();
}

const char lines_save_vtk_doc[] =
    "Write disclination lines as VTK polylines (`.vtp`) for ParaView.\n\n"
    "One polyline a line, closed back to its first vertex when `is_loop`; a loop through the\n"
    "periodic box ends instead at its first vertex shifted by `winding` periods. Point arrays:\n"
    "`charge` in half units (+1 half_plus, -1 half_minus, 0 anti), `curvature`, `torsion`\n"
    "and `tangent`; the smoothed `smooth_curvature`, `smooth_torsion` and `smooth_tangent`;\n"
    "the profile: `rotation_vector` (Omega), `profile_angle` and `profile` (+1 wedge_plus,\n"
    "-1 wedge_minus, 0 twist, NaN unknown). `path` is a str or path object ending in `.vtp`. Needs the optional\n"
    "package vtk: pip install 'kestrane[vtk]'.";

// Flattens all lines into one point list with parallel per-point arrays; `starts` and `closed`
// hold one entry per line for write_vtk_polylines.
PyObject* lines_save_vtk(Call& c) {
    auto lines = c.get<std::vector<Shared<DisclinationLine>>>(0);
    const FilePath path = c.get<FilePath>(1);
    check_vtk_extension(path.text, ".vtp", "polylines");
    std::vector<double> points, charge, curvature, torsion, tangent;
    std::vector<double> smooth_curvature, smooth_torsion, smooth_tangent, rotation, angle, profile;
    // Holds cumulative point counts: lines of 5 and 3 vertices give {0, 5, 8}, so line n spans
    // starts[n] up to starts[n + 1].
    std::vector<std::size_t> starts{0};
    std::vector<bool> closed;
    for (const auto& line : lines) {
        const DisclinationLine& l = *line;
        // Appends one point with every per-vertex array; the line's single charge is repeated for
        // each of its points.
        const auto add = [&](std::size_t v, const Vec3& at) {
            points.insert(points.end(), at.begin(), at.end());
            // Every line holds as many of each as vertices; at() keeps that an exception.
            tangent.insert(tangent.end(), l.tangents.at(v).begin(), l.tangents.at(v).end());
            charge.push_back(charge_in_halves(l.charge));
            curvature.push_back(l.curvatures.at(v));
            torsion.push_back(l.torsions.at(v));
            smooth_tangent.insert(smooth_tangent.end(), l.smooth_tangents.at(v).begin(),
                                  l.smooth_tangents.at(v).end());
            rotation.insert(rotation.end(), l.rotations.at(v).begin(), l.rotations.at(v).end());
            smooth_curvature.push_back(l.smooth_curvatures.at(v));
            smooth_torsion.push_back(l.smooth_torsions.at(v));
            angle.push_back(l.profile_angles.at(v));
            profile.push_back(profile_code(l.profile_angles.at(v)));
        };
        for (std::size_t v = 0; v < l.vertices.size(); ++v) add(v, l.vertices[v]);
        // A loop through the periodic box closes on its first vertex one period on: that
        // image ends the polyline, so the closing segment is drawn where it runs.
        const bool winds = l.winding != std::array<std::int64_t, 3>{0, 0, 0};
        // The emptiness check keeps vertices[0] in range; a line without vertices adds no points.
        if (l.is_loop && winds && !l.vertices.empty()) {
            Vec3 image = l.vertices[0];
            for (std::size_t a = 0; a < 3; ++a) {
                // Example: winding {1, 0, 0} with box {64, 64, 64} shifts only x, so x0 = 3
                // becomes 67.
                image[a] += static_cast<double>(l.winding[a]) * l.box[a];
            }
            // The image reuses vertex 0's tangent, curvature and profile data.
            add(0, image);
        }
        // charge gets one entry per point, so its size is the running point count.
        starts.push_back(charge.size());
        // A winding loop already ends at its shifted image, so it is left open; only a loop that
        // does not wind is closed back to its first vertex.
        closed.push_back(l.is_loop && !winds);
    }
    // Each array carries its component count: 1 for scalars, 3 for vectors.
    write_vtk_polylines(path.text, points, starts, closed,
                        {{"charge", std::move(charge), 1},
                         {"curvature", std::move(curvature), 1},
                         {"torsion", std::move(torsion), 1},
                         {"tangent", std::move(tangent), 3},
                         {"smooth_curvature", std::move(smooth_curvature), 1},
                         {"smooth_torsion", std::move(smooth_torsion), 1},
                         {"smooth_tangent", std::move(smooth_tangent), 3},
                         {"rotation_vector", std::move(rotation), 3},
                         {"profile_angle", std::move(angle), 1},
                         {"profile", std::move(profile), 1}});
    return none();
}

}  // namespace kestrane::py
