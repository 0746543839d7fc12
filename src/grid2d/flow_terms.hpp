// How a flow acts on the Q field: first-order upwind advection and the rotation term
// (co-rotation with the vorticity plus flow alignment) as whole fields, and the hydrodynamic
// rate that combines them with the molecular field; the per-vertex arithmetic is in
// flow_vertex.hpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/field2d.hpp"
#include "core/params2d.hpp"
#include "grid2d/molecular_field.hpp"

namespace kestrane {

namespace flow {
struct FlowKernels;
}

// The grids of a Q (or scalar) field and a velocity field must agree; an internal failure
// naming both otherwise.
void require_same_grid(std::uint64_t nx, std::uint64_t ny, const VelocityField2D& u,
                       const char* what);

inline HydroCoefficients hydro_coefficients(const QField2D& q, const VelocityField2D& u,
                                            const ActiveNematicParams& p) {
    return {molecular_coefficients(q, p), p.gamma_r, p.lambda_, 2.0 * q.dx, u.dx};
}

// Whole-field forms on q's grid; u must be on the same grid.
QField2D advection_term(const QField2D& q, const VelocityField2D& u);
QField2D rotation_term(const QField2D& q, const VelocityField2D& u, double lambda);
QField2D hydro_rate(const QField2D& q, const VelocityField2D& u, const ActiveNematicParams& p);

// out = q + dt R(q) with the flow u; out is resized to q's grid (it must not be q).
void hydro_euler_update(const QField2D& q, const VelocityField2D& u,
                        const ActiveNematicParams& p, QField2D& out);
// The same with the given build of the vertex loop (flow_rows.hpp) in place of the widest the
// processor runs; every build gives the same bits.
void hydro_euler_update(const QField2D& q, const VelocityField2D& u,
                        const ActiveNematicParams& p, QField2D& out, const flow::FlowKernels& kernels);

}  // namespace kestrane
