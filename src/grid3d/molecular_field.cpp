/*
 * Computes the molecular field H of a 3D order-tensor field: the Laplacian of q is scaled by k_r,
 * and the bulk terms from trace_q2 and cubic_term plus the external field at time t are added,
 * vertex by vertex, over that Laplacian's own copy.
 */
#include "core/error.hpp"
#include "grid3d/dynamics.hpp"
#include "grid3d/local_terms.hpp"

namespace kestrane::grid3d {

QField3D molecular_field_3d(const QField3D& q, const ActiveNematicParams3D& p, double t) {
    constexpr std::size_t C = QField3D::kComponents;
    QField3D h = q_laplacian(q);
    const double a_eff = p.a_eff();
    const auto f = external_field_3d(p, t);
    const bool cubic = p.b_landau != 0.0;  // NaN counts as present
    const std::size_t n = q.len();
    for (std::size_t k = 0; k < n; ++k) {
        const double* v = &q.values[C * k];
        double* out = &h.values[C * k];
        const double tr = trace_q2(v);
        double cub[C] = {0.0, 0.0, 0.0, 0.0, 0.0};
        if (cubic) cubic_term(v, tr, cub);
        for (std::size_t c = 0; c < C; ++c) {
            // out[c] still holds the Laplacian's component here and is overwritten only on the
            // next line, so each component reads its own Laplacian value exactly once.
            double value = p.k_r * out[c] - a_eff * v[c] - 2.0 * p.c_landau * tr * v[c];
            if (cubic) value -= 3.0 * p.b_landau * cub[c];
            out[c] = value + f[c];
        }
    }
    return h;
}

}  // namespace kestrane::grid3d
