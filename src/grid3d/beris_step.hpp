// The Beris-Edwards update of the coupled 3D step in one pass over the vertices: the
// molecular field, co-rotation, advection and Euler update of every vertex together, from
// copies of the tensor and the flow split into one array per component (kept for the run).
#pragma once

#include <vector>

#include "core/field3d.hpp"
#include "core/params3d.hpp"
#include "grid3d/beris_rows.hpp"

namespace kestrane::grid3d {

struct StepKernels;

// The per-step scalars of the rate at time t; u may be null (no flow terms).
beris::Scalars beris_scalars(const QField3D& q, const VelocityField3D* u,
                             const ActiveNematicParams3D& p, double t);

class BerisStepper3D {
public:
    // q <- euler_update_3d(q, beris_rhs_3d(q, &u, p, t), p.dt), bit for bit; u must be on
    // q's grid. `kernels` chooses the build of the vertex loop (the widest by default).
    void step(QField3D& q, const VelocityField3D& u, const ActiveNematicParams3D& p, double t);
    void step(QField3D& q, const VelocityField3D& u, const ActiveNematicParams3D& p, double t,
              const StepKernels& kernels);

private:
    std::vector<double> q_split_, u_split_;
};

}  // namespace kestrane::grid3d
