// Fields on the periodic nx x ny grid. Vertex (i, j) is entry k = i*ny + j (j fastest).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrane {

// Q = [[q1, q2], [q2, -q1]] per vertex, stored interleaved: values[2k] = q1, values[2k+1] = q2.
struct QField2D {
    std::uint64_t nx = 0;
    std::uint64_t ny = 0;
    double dx = 1.0;
    std::vector<double> values;

    std::size_t len() const { return values.size() / 2; }

    static QField2D zeros(std::uint64_t nx, std::uint64_t ny, double dx);
    static QField2D uniform(std::uint64_t nx, std::uint64_t ny, double dx, double q1, double q2);
    static QField2D random_perturbation(std::uint64_t nx, std::uint64_t ny, double dx,
                                        double amplitude, std::uint64_t seed);
    // `values` must hold 2*nx*ny numbers; anything else is an internal failure.
    static QField2D from_values(std::uint64_t nx, std::uint64_t ny, double dx,
                                std::vector<double> values);

    std::vector<double> order_param() const;     // S = 2|q| per vertex
    std::vector<double> director_angle() const;  // atan2(q2, q1) / 2 per vertex
    std::vector<double> norm_sq() const;         // |q|^2 per vertex
    double mean_order_param() const;
    double max_norm() const;
};

// Library-side arithmetic on Q fields.
QField2D add(const QField2D& a, const QField2D& b);  // grids must match
QField2D scale(const QField2D& a, double c);

struct ScalarField2D {
    std::uint64_t nx = 0;
    std::uint64_t ny = 0;
    double dx = 1.0;
    std::vector<double> values;

    std::size_t len() const { return values.size(); }

    static ScalarField2D zeros(std::uint64_t nx, std::uint64_t ny, double dx);
    static ScalarField2D uniform(std::uint64_t nx, std::uint64_t ny, double dx, double val);
    static ScalarField2D from_values(std::uint64_t nx, std::uint64_t ny, double dx,
                                     std::vector<double> values);

    double mean_value() const;
    double variance() const;
    double max_value() const;
    double min_value() const;
    double mean_gradient_sq() const;
};

// (ux, uy) per vertex, interleaved like QField2D.
struct VelocityField2D {
    std::uint64_t nx = 0;
    std::uint64_t ny = 0;
    double dx = 1.0;
    std::vector<double> values;

    std::size_t len() const { return values.size() / 2; }
};

// Number of vertices nx*ny, or std::bad_alloc when the product overflows.
std::size_t vertex_count(std::uint64_t nx, std::uint64_t ny);

}  // namespace kestrane
