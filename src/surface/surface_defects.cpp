#include "surface/surface_defects.hpp"

#include <cmath>
#include <numbers>

namespace kestrane {

namespace {

double wrapped(double d) {
    const double two_pi = 2.0 * std::numbers::pi;
    return d - two_pi * std::round(d / two_pi);
}

}  // namespace

std::vector<std::int64_t> triangle_charges(const SurfaceDomain& domain, const std::vector<Complex>& q) {
    const SurfaceComplex& m = domain.complex();
    const SurfaceConnection& c = domain.connection;
    // The turn of arg q along each edge lo -> hi relative to transport, in (-pi, pi]; each
    // triangle adds its edges' turns with its own orientation, so they cancel over the surface.
    std::vector<double> turn(m.n_edges());
    for (std::size_t e = 0; e < m.n_edges(); ++e) {
        const std::size_t lo = m.edges[e][0], hi = m.edges[e][1];
        const double d = std::arg(q[hi]) - std::arg(q[lo]) - 2.0 * c.transport[e];
        turn[e] = wrapped(d);
    }
    std::vector<std::int64_t> charges(m.n_triangles(), 0);
    for (std::size_t t = 0; t < m.n_triangles(); ++t) {
        double w = 0.0;
        for (int k = 0; k < 3; ++k) w += m.triangle_edge_signs[t][k] * turn[m.triangle_edges[t][k]];
        // w / 2 is the director's turn; with the curvature share it is a multiple of pi.
        const double half_units = (0.5 * w + c.triangle_curvature[t]) / std::numbers::pi;
        charges[t] = std::isfinite(half_units) ? static_cast<std::int64_t>(std::llround(half_units)) : 0;
    }
    return charges;
}

std::vector<SurfaceDefect> surface_defects(const SurfaceDomain& domain, const std::vector<Complex>& q) {
    const std::vector<std::int64_t> charges = triangle_charges(domain, q);
    const SurfaceComplex& m = domain.complex();
    std::vector<SurfaceDefect> out;
    for (std::size_t t = 0; t < charges.size(); ++t) {
        if (charges[t] == 0) continue;
        const auto& tri = m.triangles[t];
        Point3 x{0.0, 0.0, 0.0};
        for (std::size_t v : tri)
            for (int d = 0; d < 3; ++d) x[d] += m.vertices[v][d] / 3.0;
        out.push_back({x, charges[t], t});
    }
    return out;
}

}  // namespace kestrane
