// The coefficients of the 2D molecular field of a field and a parameter set; the field itself
// is formed per vertex in flow_vertex.hpp, shared by every 2D step.
#pragma once

#include "core/field2d.hpp"
#include "core/params2d.hpp"
#include "grid2d/flow_coefficients.hpp"

namespace kestrane {

inline MolecularCoefficients molecular_coefficients(const QField2D& q,
                                                    const ActiveNematicParams& p) {
    return {p.k_r, 2.0 * (p.zeta_eff * -0.5 + p.a_landau), 4.0 * p.c_landau, q.dx * q.dx};
}

}  // namespace kestrane
