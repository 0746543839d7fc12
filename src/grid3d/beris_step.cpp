/*
 * Advances the nematic tensor by one Beris-Edwards Euler step on a periodic 3D grid. The stepper
 * first checks that the tensor and the flow share a grid. It then copies both into per-component
 * arrays that it keeps between calls, each row padded with its z neighbours. Finally it calls the
 * chosen kernel's row update once per (i, j) row, passing the slots of that row and of its four
 * periodic x and y neighbours.
 */
#include "grid3d/beris_step.hpp"

#include <string>

#include "core/error.hpp"
#include "grid3d/step_kernels.hpp"

namespace kestrane::grid3d {

namespace {

// Records of `width` values per vertex into one array per value, each grid row in a slot of
// nz + 2 with its periodic z neighbours at both ends (see beris::Split).
void split(const StepKernels& kernels, const std::vector<double>& values, int width,
           std::size_t rows, std::size_t nz, std::vector<double>& out) {
    const std::size_t slot = nz + 2;
    const std::size_t stride = rows * slot;
    out.resize(static_cast<std::size_t>(width) * stride);
    for (std::size_t r = 0; r < rows; ++r) {
        // Records are interleaved per vertex, so row r's records start at r nz width; the kernel
        // writes past the slot's leading pad.
        kernels.split_row(values.data() + r * nz * width, width, nz, out.data() + r * slot + 1, stride);
        for (int c = 0; c < width; ++c) {
            double* dst = out.data() + c * stride + r * slot;
            // Slot positions 1..nz hold values 0..nz-1, so for nz = 4 the slot becomes v3 v0 v1 v2
            // v3 v0; the pad reads of the first and last vertex then wrap periodically.
            dst[0] = dst[nz];
            dst[nz + 1] = dst[1];
        }
    }
}

}  // namespace

void BerisStepper3D::step(QField3D& q, const VelocityField3D& u, const ActiveNematicParams3D& p,
                          double t) {
    step(q, u, p, t, widest_kernels());
}

void BerisStepper3D::step(QField3D& q, const VelocityField3D& u, const ActiveNematicParams3D& p,
                          double t, const StepKernels& kernels) {
    constexpr std::size_t C = QField3D::kComponents;
    const std::size_t nx = q.nx, ny = q.ny, nz = q.nz;
    const std::size_t n = vertex_count(nx, ny, nz);
    if (u.nx != nx || u.ny != ny || u.nz != nz || u.values.size() != checked_mul(3, n) ||
        q.values.size() != checked_mul(C, n)) {
        internal_failure("Beris-Edwards step: the tensor and the flow are on different grids");
    }
    // An empty grid has no rows, so the scalars and split copies are never formed.
    if (n == 0) return;
    const beris::Scalars s = beris_scalars(q, &u, p, t);
    const std::size_t rows = nx * ny;
    // The update reads only the split copies, so the new values go straight into q.
    split(kernels, q.values, static_cast<int>(C), rows, nz, q_split_);
    split(kernels, u.values, 3, rows, nz, u_split_);
    const std::size_t slot = nz + 2;
    const beris::Split qs{q_split_.data(), rows * slot};
    const beris::Split us{u_split_.data(), rows * slot};
    for (std::size_t i = 0; i < nx; ++i) {
        // Periodic wrap in x; with nx = 1 both neighbours are row i itself.
        const std::size_t ip = i + 1 == nx ? 0 : i + 1, im = i == 0 ? nx - 1 : i - 1;
        for (std::size_t j = 0; j < ny; ++j) {
            const std::size_t jp = j + 1 == ny ? 0 : j + 1, jm = j == 0 ? ny - 1 : j - 1;
            // The +1 skips the slot's leading pad, matching the offsets RowSlots expects.
            const auto slot_of = [&](std::size_t a, std::size_t b) { return (a * ny + b) * slot + 1; };
            const beris::RowSlots r{slot_of(i, j), slot_of(ip, j), slot_of(im, j), slot_of(i, jp),
                                    slot_of(i, jm)};
            // The output row starts at (i ny + j) nz C, the interleaved five-per-vertex layout of
            // q.values.
            kernels.beris_row(s, qs, us, r, q.values.data() + (i * ny + j) * nz * C, nz);
        }
    }
}

}  // namespace kestrane::grid3d
