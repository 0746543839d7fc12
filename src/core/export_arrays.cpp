/*
 * Converts per-vertex tensor data into the arrays 3D viewers read: nine-entry tensors and unit
 * directors from a 3D Q field or from planar qxx/qxy arrays, plus a grid reordering. Each function
 * sizes its output up front and fills vertex k's slot at k times the record width.
 */
#include "core/export_arrays.hpp"

#include <algorithm>
#include <cmath>

#include "core/sym_eigen3.hpp"

namespace kestrane {

std::vector<double> full_tensors(const QField3D& q) {
    const std::size_t n = q.len();
    std::vector<double> out(9 * n);
    for (std::size_t k = 0; k < n; ++k) {
        const auto m = full_tensor(&q.values[QField3D::kComponents * k]);
        std::copy(m.begin(), m.end(), out.begin() + static_cast<std::ptrdiff_t>(9 * k));
    }
    return out;
}

std::vector<double> directors(const QField3D& q) {
    const std::size_t n = q.len();
    std::vector<double> out(3 * n);
    for (std::size_t k = 0; k < n; ++k) {
        const SymEigen3 e = sym_eigen3(full_tensor(&q.values[QField3D::kComponents * k]));
        // vectors is read as a row-major matrix, so indices 0, 3 and 6 form its first column.
        double d[3] = {e.vectors[0], e.vectors[3], e.vectors[6]};  // first column
        std::size_t big = 0;
        // Strict > keeps the earlier component on ties. For example, d = (0.1, -0.9, 0.3) gives
        // big = 1 and sign -1, so the output is (-0.1, 0.9, -0.3).
        for (std::size_t c = 1; c < 3; ++c) {
            if (std::abs(d[c]) > std::abs(d[big])) big = c;
        }
        const double sign = d[big] < 0.0 ? -1.0 : 1.0;
        for (std::size_t c = 0; c < 3; ++c) out[3 * k + c] = sign * d[c];
    }
    return out;
}

std::vector<double> planar_full_tensors(const std::vector<double>& qxx,
                                        const std::vector<double>& qxy) {
    std::vector<double> out(9 * qxx.size(), 0.0);
    for (std::size_t v = 0; v < qxx.size(); ++v) {
        double* m = &out[9 * v];
        m[0] = qxx[v];
        m[1] = qxy[v];
        m[3] = qxy[v];
        m[4] = -qxx[v];
    }
    return out;
}

std::vector<double> planar_directors(const std::vector<double>& qxx,
                                     const std::vector<double>& qxy) {
    std::vector<double> out(3 * qxx.size(), 0.0);
    for (std::size_t v = 0; v < qxx.size(); ++v) {
        // Halving the angle is needed because the tensor turns twice as fast as its director. For
        // example, qxx = 0 and qxy = 1 give t = pi/4 and the director (0.707, 0.707, 0).
        const double t = 0.5 * std::atan2(qxy[v], qxx[v]);
        out[3 * v] = std::cos(t);
        out[3 * v + 1] = std::sin(t);
    }
    return out;
}

std::vector<double> x_fastest(const std::vector<double>& values, std::uint64_t nx,
                              std::uint64_t ny, std::uint64_t nz, std::size_t width) {
    std::vector<double> out(values.size());
    for (std::uint64_t i = 0; i < nx; ++i) {
        for (std::uint64_t j = 0; j < ny; ++j) {
            for (std::uint64_t l = 0; l < nz; ++l) {
                // Example with nx = 2, ny = 1, nz = 3 and width 1: i = 0, j = 0, l = 1 reads index
                // 1 and writes index 2.
                const std::size_t from = ((i * ny + j) * nz + l) * width;
                const std::size_t to = ((l * ny + j) * nx + i) * width;
                std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(from), width,
                            out.begin() + static_cast<std::ptrdiff_t>(to));
            }
        }
    }
    return out;
}

}  // namespace kestrane
