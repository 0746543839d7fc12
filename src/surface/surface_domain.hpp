// The operators of one closed surface, assembled once and shared read-only by everything that
// runs on it: the cotangent stiffness and lumped mass, the Laplace-Beltrami operator, the
// connection and its spin-2 Laplacian, vertex gradients of spin fields and the linear basis
// functions of each triangle.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

#include "dec/operators.hpp"
#include "dec/sparse.hpp"
#include "surface/surface_connection.hpp"
#include "surface/surface_mesh.hpp"

namespace kestrane {

using Complex = std::complex<double>;

struct SurfaceDomain {
    SurfaceMesh mesh;
    DecOperators operators;          // operators.laplacian is Laplace-Beltrami (positive)
    SparseMatrix stiffness;          // d0^T star1 d0
    std::vector<double> mass;        // star0
    std::vector<double> gaussian_curvature;  // angle defect / vertex area
    SurfaceConnection connection;
    SparseMatrix spin2_stiffness;    // connection stiffness for spin 2, real 2n x 2n
    // Least-squares vertex gradients: per vertex, its ring edges, the ring offsets in its frame
    // (length times the rescaled direction), and the inverse of sum d d^T (row-major).
    std::vector<std::vector<std::size_t>> ring_edges;
    std::vector<std::vector<std::array<double, 2>>> ring_offsets;
    std::vector<std::array<double, 4>> gradient_inverse;
    // Per triangle: area, unit normal, gradients of the three linear basis functions.
    std::vector<double> triangle_area;
    std::vector<Point3> triangle_normal;
    std::vector<std::array<Point3, 3>> basis_gradients;

    std::size_t n_vertices() const { return mesh.n_vertices(); }
    const SurfaceComplex& complex() const { return mesh.complex; }

    // The gradient (d/dx, d/dy in the vertex frame) of a spin-s field given in the vertex
    // frames, neighbours carried into the vertex's frame first.
    std::array<Complex, 2> spin_gradient(const std::vector<Complex>& field, std::size_t v, int spin) const;
    // A tangent vector given in space, in the frame of vertex v (its normal part dropped).
    std::array<double, 2> in_frame(const Point3& x, std::size_t v) const;
    // A vector given in the frame of vertex v, in space.
    Point3 from_frame(double x, double y, std::size_t v) const;
};

using SharedSurface = std::shared_ptr<const SurfaceDomain>;

SharedSurface make_surface_domain(const SurfaceMesh& mesh);

// The connection stiffness on spin-s fields (s = 1 tangent vectors, 2 the nematic tensor): as
// a complex Hermitian matrix, diagonal sum_j w_ij and off-diagonal -w_ij e^{i s rho_ji}
// (w = star1, rho_ji the transport from j to i), written as the real symmetric 2n x 2n
// matrix acting on (Re, Im) pairs. Its generalised eigenvalues against the mass are those of
// the rough (Bochner) Laplacian, each twice.
SparseMatrix spin_connection_stiffness(const SurfaceComplex& mesh, const SurfaceConnection& connection,
                                       const std::vector<double>& star1, int spin);

}  // namespace kestrane
