/*
 * Builds the flow terms as whole fields by running one per-vertex term over every vertex, and
 * performs the explicit Euler update of Q row by row through a table of kernels. Both paths first
 * check that the Q field and the flow share a grid and hold two interleaved values per vertex. The
 * Euler update derives its coefficients once, then passes each row, with its periodic neighbour
 * rows, to the kernel, and the rows are spread over threads.
 */
#include "grid2d/flow_terms.hpp"

#include <string>

#include "core/error.hpp"
#include "core/parallel.hpp"
#include "grid2d/flow_rows.hpp"
#include "grid2d/flow_vertex.hpp"
#include "grid2d/stencil.hpp"

namespace kestrane {

namespace {

// What one vertex of the Euler update costs, roughly: it decides how many threads it wakes.
constexpr double kEulerNsPerVertex = 8.0;

std::string grid_text(std::uint64_t nx, std::uint64_t ny) {
    return std::to_string(nx) + "x" + std::to_string(ny);
}

void require_consistent(const QField2D& q, const VelocityField2D& u) {
    require_same_grid(q.nx, q.ny, u, "Q field");
    // Two components per vertex, so a 4x3 grid needs 24 doubles in each field.
    const std::size_t size = checked_mul(2, vertex_count(q.nx, q.ny));
    if (q.values.size() != size || u.values.size() != size) {
        internal_failure("field value count must equal nx * ny");
    }
}

template <class Term>
QField2D whole_field(const QField2D& q, const VelocityField2D& u, Term&& term) {
    require_consistent(q, u);
    // The output takes q's grid and spacing; every value is written by the loop below.
    QField2D out{q.nx, q.ny, q.dx, std::vector<double>(q.values.size())};
    const double* y = q.values.data();
    const double* v = u.values.data();
    double* o = out.values.data();
    for_each_vertex(q.nx, q.ny, [&](std::size_t k, std::size_t xp, std::size_t xm,
                                    std::size_t yp, std::size_t ym) {
        // The term gives the vertex's pair, stored back interleaved at 2k and 2k+1.
        const flow::Pair<double> t = term(flow::IndexAt{y, v, {k, xp, xm, yp, ym}});
        o[2 * k] = t.v1;
        o[2 * k + 1] = t.v2;
    });
    return out;
}

}  // namespace

void require_same_grid(std::uint64_t nx, std::uint64_t ny, const VelocityField2D& u,
                       const char* what) {
    if (u.nx != nx || u.ny != ny) {
        internal_failure(std::string("velocity field grid ") + grid_text(u.nx, u.ny) +
                         " differs from the " + what + " grid " + grid_text(nx, ny));
    }
}

QField2D advection_term(const QField2D& q, const VelocityField2D& u) {
    // Advection divides by the flow's own dx, not the Q field's.
    const auto by_dx = flow::By<false>::of(u.dx);
    return whole_field(q, u, [&](const flow::IndexAt& at) { return flow::advection<double>(at, by_dx); });
}

QField2D rotation_term(const QField2D& q, const VelocityField2D& u, double lambda) {
    // Central differences of u span two cells, hence 2 dx of the Q field.
    const auto by_two_dx = flow::By<false>::of(2.0 * q.dx);
    return whole_field(q, u, [&](const flow::IndexAt& at) {
        return flow::rotation<double>(at, by_two_dx, lambda);
    });
}

QField2D hydro_rate(const QField2D& q, const VelocityField2D& u, const ActiveNematicParams& p) {
    const HydroCoefficients c = hydro_coefficients(q, u, p);
    return whole_field(q, u, [&](const flow::IndexAt& at) { return flow::hydro_rate<double, false>(at, c); });
}

void hydro_euler_update(const QField2D& q, const VelocityField2D& u,
                        const ActiveNematicParams& p, QField2D& out) {
    hydro_euler_update(q, u, p, out, flow::widest_kernels());
}

void hydro_euler_update(const QField2D& q, const VelocityField2D& u,
                        const ActiveNematicParams& p, QField2D& out, const flow::FlowKernels& kernels) {
    require_consistent(q, u);
    out.nx = q.nx;
    out.ny = q.ny;
    out.dx = q.dx;
    // Rows read neighbour rows of the old field, so out has to be a separate buffer from q.
    out.values.resize(q.values.size());
    const HydroCoefficients c = hydro_coefficients(q, u, p);
    // Decides once for the whole field whether the kernels multiply by inverses or divide.
    const bool exact = c.exact_inverses();
    const std::size_t nx = q.nx, ny = q.ny;
    const double* y = q.values.data();
    const double* v = u.values.data();
    double* o = out.values.data();
    // With no columns there is nothing to update; out is already resized to the empty grid.
    if (ny == 0) return;
    // Every row depends on the old field alone: the rows may be shared among threads.
    parallel_for(nx, kEulerNsPerVertex * static_cast<double>(ny), [&](std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i) {
            // Each row holds ny vertices of two doubles, so row i starts at 2 ny i.
            const std::size_t row = 2 * ny * i;
            // Periodic in x: with nx = 4, row 3's next row is row 0 and row 0's previous row is
            // row 3.
            const std::size_t row_p = 2 * ny * (i + 1 == nx ? 0 : i + 1);
            const std::size_t row_m = 2 * ny * (i == 0 ? nx - 1 : i - 1);
            kernels.euler_row(c, p.dt, exact, {y + row, y + row_p, y + row_m, v + row, v + row_p, v + row_m, o + row, ny});
        }
    });
}

}  // namespace kestrane
