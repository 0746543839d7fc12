// A closed, oriented triangulated surface in space: the mesh every surface run lives on.
// Built only through make_surface_mesh (or the builders, which go through it), so every
// SurfaceMesh is closed, manifold, consistently oriented and free of degenerate triangles.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "dec/surface_complex.hpp"

namespace kestrane {

struct SurfaceMesh {
    SurfaceComplex complex;
    double area = 0.0;
    std::int64_t euler_characteristic = 0;

    std::size_t n_vertices() const { return complex.n_vertices(); }
    std::size_t n_triangles() const { return complex.n_triangles(); }
};

// The checks in order: at least one triangle, finite coordinates, indices in range, no
// triangle repeating a vertex, no triangle of zero area, every vertex in a triangle, every
// edge in exactly two triangles, the two running it in opposite directions, and the triangles
// round every vertex forming one fan. The error names the first bad triangle, edge or vertex.
Result<SurfaceMesh, std::string> make_surface_mesh(std::vector<Point3> vertices,
                                                   std::vector<std::array<std::size_t, 3>> triangles);

// The icosahedron, each triangle split in four `subdivisions` times with the new vertices
// pushed out to the sphere; outward normals. 10 * 4^s + 2 vertices.
SurfaceMesh icosphere(double radius, unsigned subdivisions);
// The icosphere of radius 1 stretched to the semi-axes a, b, c along x, y, z.
SurfaceMesh ellipsoid(double a, double b, double c, unsigned subdivisions);
// The torus of revolution about z with tube centre radius `major` and tube radius `minor`,
// `n` vertices round the axis and `m` round the tube; outward normals.
SurfaceMesh torus(double major, double minor, std::size_t n, std::size_t m);

}  // namespace kestrane
