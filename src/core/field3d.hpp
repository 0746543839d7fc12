// Fields on the periodic nx x ny x nz grid. Vertex (i, j, l) is entry k = (i*ny + j)*nz + l
// (l fastest); every direction has the same spacing dx.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrane {

// Number of vertices nx*ny*nz, or std::bad_alloc when the product overflows.
std::size_t vertex_count(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz);

// Five records per vertex, [q11, q12, q13, q22, q23]; q33 = -(q11 + q22) is never stored.
struct QField3D {
    static constexpr std::size_t kComponents = 5;

    std::uint64_t nx = 0;
    std::uint64_t ny = 0;
    std::uint64_t nz = 0;
    double dx = 1.0;
    std::vector<double> values;

    std::size_t len() const { return values.size() / kComponents; }

    static QField3D zeros(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, double dx);
    static QField3D uniform(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, double dx,
                            double q11, double q12, double q13, double q22, double q23);
    static QField3D random_perturbation(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz,
                                        double dx, double amplitude, std::uint64_t seed);
    // `values` must hold 5*nx*ny*nz numbers; anything else is an internal failure.
    static QField3D from_values(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz,
                                double dx, std::vector<double> values);

    // Per vertex; NaN at a vertex with a non-finite entry.
    std::vector<double> scalar_order() const;  // S = 1.5 * largest eigenvalue
    std::vector<double> biaxiality() const;    // P = middle - smallest eigenvalue
    double mean_s() const;
    double max_norm() const;
};

struct ScalarField3D {
    std::uint64_t nx = 0;
    std::uint64_t ny = 0;
    std::uint64_t nz = 0;
    double dx = 1.0;
    std::vector<double> values;

    std::size_t len() const { return values.size(); }

    static ScalarField3D zeros(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, double dx);
    static ScalarField3D uniform(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, double dx,
                                 double val);
    static ScalarField3D from_values(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz,
                                     double dx, std::vector<double> values);

    double mean() const;
    double max() const;
};

// [ux, uy, uz] per vertex.
struct VelocityField3D {
    std::uint64_t nx = 0;
    std::uint64_t ny = 0;
    std::uint64_t nz = 0;
    double dx = 1.0;
    std::vector<double> values;

    std::size_t len() const { return values.size() / 3; }

    static VelocityField3D zeros(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, double dx);
    static VelocityField3D uniform(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz,
                                   double dx, const std::array<double, 3>& u);
    static VelocityField3D from_values(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz,
                                       double dx, std::vector<double> values);
};

// The full symmetric tensor of a five-component record, row-major.
std::array<double, 9> full_tensor(const double* q);

// Periodic 7-point Laplacian of every stored component, over dx^2.
QField3D q_laplacian(const QField3D& q);

// Strain rate D and vorticity Omega at vertex k from central differences over 2*dx,
// D[a][b] = (d_a u_b + d_b u_a)/2, Omega[a][b] = (d_a u_b - d_b u_a)/2, row-major.
struct VelocityGradient {
    std::array<double, 9> d;
    std::array<double, 9> omega;
};
VelocityGradient velocity_gradient(const VelocityField3D& u, std::size_t k);

// Periodic neighbour indices of one vertex along each axis: {+x, -x, +y, -y, +z, -z}.
struct Neighbours3D {
    std::array<std::size_t, 6> k;
};
Neighbours3D neighbours(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, std::size_t k);

}  // namespace kestrane
