// ParaView files written through VTK's own Python package (the 'vtk' extra, imported when a
// file is first written): image data (.vti) for grid fields, polylines (.vtp) for disclination
// lines, triangle meshes (.vtu) for confined runs. Every array is a point array.
//
// A path is a FilePath's bytes (convert.hpp), named as open() names files. The file is written
// under a temporary name in the target's directory and moved over the target once complete, so
// a write that fails leaves the earlier file untouched.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrane::py {

struct VtkArray {
    const char* name;
    std::vector<double> values;  // `components` numbers a point, point after point
    std::size_t components;
};

// The ValueError for a path whose extension is not `extension` (".vti"): ParaView picks its
// reader by the extension, so a file under another name would not open.
void check_vtk_extension(const std::string& path, const char* extension, const char* what);

// Image data on the grid dims with the given spacing, origin 0; the arrays' points x fastest.
void write_vtk_image(const std::string& path, const std::array<std::uint64_t, 3>& dims,
                     double spacing, const std::vector<VtkArray>& arrays);

// Polylines through `points` (x, y, z a point): line k runs through points
// starts[k] .. starts[k + 1] - 1, and back to its first point when closed[k].
void write_vtk_polylines(const std::string& path, const std::vector<double>& points,
                         const std::vector<std::size_t>& starts, const std::vector<bool>& closed,
                         const std::vector<VtkArray>& arrays);

// Triangles (three point indices each) on `points` (x, y, z a point).
void write_vtk_triangles(const std::string& path, const std::vector<double>& points,
                         const std::vector<std::int64_t>& triangles,
                         const std::vector<VtkArray>& arrays);

}  // namespace kestrane::py
