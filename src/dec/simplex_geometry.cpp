/*
 * Computes simplex volumes, triangle areas, edge lengths and circumcentres from Gram matrices of
 * edge vectors taken from the first vertex, so every result depends only on inner products.
 * Determinants and dense solves beyond what is written out go to pivoted elimination with a 1e-30
 * pivot floor.
 */
#include "dec/simplex_geometry.hpp"

#include <cmath>

#include "dec/dense_solve.hpp"

namespace kestrane {

namespace {

constexpr double kPivotFloor = 1e-30;

double dot2(const Point2& u, const Point2& v) { return u[0] * v[0] + u[1] * v[1]; }
Point2 sub2(const Point2& u, const Point2& v) { return {u[0] - v[0], u[1] - v[1]}; }

}  // namespace

// edge_vectors holds k rows of dim values. For k = 0 the determinant and factorial both stay 1, so
// the volume is 1.
double simplex_volume(const std::vector<double>& edge_vectors, std::size_t k, std::size_t dim) {
    std::vector<double> g(k * k, 0.0);
    for (std::size_t i = 0; i < k; ++i)
        for (std::size_t j = 0; j < k; ++j) {
            double s = 0.0;
            for (std::size_t d = 0; d < dim; ++d) s += edge_vectors[i * dim + d] * edge_vectors[j * dim + d];
            g[i * k + j] = s;
        }
    double det = 1.0;
    // Example: the single vector (3,4) gives g = 25, so the length is sqrt(25) / 1 = 5.
    if (k == 1) {
        det = g[0];
    } else if (k == 2) {
        det = g[0] * g[3] - g[1] * g[2];
    } else if (k == 3) {
        det = g[0] * (g[4] * g[8] - g[5] * g[7]) - g[1] * (g[3] * g[8] - g[5] * g[6]) +
              g[2] * (g[3] * g[7] - g[4] * g[6]);
    } else if (k > 3) {
        det = determinant_pivoted(g.data(), k, kPivotFloor);
    }
    double factorial = 1.0;
    for (std::size_t i = 2; i <= k; ++i) factorial *= static_cast<double>(i);
    // abs keeps a slightly negative determinant from rounding out of the square root.
    return std::sqrt(std::abs(det)) / factorial;
}

double triangle_area(const Point2& p0, const Point2& p1, const Point2& p2) {
    const Point2 e1 = sub2(p1, p0);
    const Point2 e2 = sub2(p2, p0);
    const double g00 = dot2(e1, e1);
    const double g01 = dot2(e1, e2);
    const double g11 = dot2(e2, e2);
    // g00*g11 - g01^2 is the squared cross product. For (0,0), (1,0), (0,1) it is 1*1 - 0 = 1,
    // giving area 0.5.
    return 0.5 * std::sqrt(std::abs(g00 * g11 - g01 * g01));
}

double edge_length(const Point2& a, const Point2& b) {
    const Point2 e = sub2(b, a);
    return std::sqrt(std::abs(dot2(e, e)));
}

Point2 circumcentre(const Point2& p0, const Point2& p1, const Point2& p2) {
    const Point2 e1 = sub2(p1, p0);
    const Point2 e2 = sub2(p2, p0);
    double g[4] = {dot2(e1, e1), dot2(e1, e2), dot2(e2, e1), dot2(e2, e2)};
    // The circumcentre c = p0 + l0*e1 + l1*e2 is equidistant from the corners when ei.(c - p0) =
    // |ei|^2 / 2, which is the Gram system with this right side.
    double rhs[2] = {0.5 * g[0], 0.5 * g[3]};
    if (!solve_pivoted(g, rhs, 2, kPivotFloor))
        return {p0[0] + (e1[0] + e2[0]) / 3.0, p0[1] + (e1[1] + e2[1]) / 3.0};
    // On success the coefficients are read back from rhs. The unit right triangle has g the
    // identity and rhs (0.5, 0.5), giving (0.5, 0.5).
    return {p0[0] + rhs[0] * e1[0] + rhs[1] * e2[0], p0[1] + rhs[0] * e1[1] + rhs[1] * e2[1]};
}

}  // namespace kestrane
