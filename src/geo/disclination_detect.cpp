// The loop tests of the line detector.
//
// Every grid cell gets the director of the tensor averaged over its eight corners, and every
// grid edge is tested with the loop of the four cells that share it. The loop is pierced when
// the director comes back reversed, that is when an odd number of the loop's four steps
// between neighbouring cells reverse it (a negative dot product). Each step is shared by the
// loops of all the edges that border it, so the loops round the six edges of any vertex
// always hold an even number of pierced ones: a line that enters the neighbourhood of a
// vertex through one edge leaves it through another, and tracing never loses it. Only the
// director counts: when the two minor axes turn round a loop the director does not, and no
// disclination of the director runs there.
//
// The same four directors, taken round the loop right-handed about the edge's axis, give the
// axis the director turns about round the line there (loop_rotation), for the line's profile.
#include <cmath>
#include <vector>

#include "core/error.hpp"
#include "core/parallel.hpp"
#include "core/sym_eigen3.hpp"
#include "geo/disclination_line.hpp"

namespace kestrane {

namespace {

constexpr std::size_t C = QField3D::kComponents;

// Directors of the cells whose lowest corner has x index i, one per (j, l) at j * nz + l.
std::vector<Vec3> director_slab(const QField3D& q, std::size_t i) {
    const std::size_t nx = q.nx, ny = q.ny, nz = q.nz;
    const std::size_t ip = i + 1 == nx ? 0 : i + 1;
    const auto at = [&](std::size_t a, std::size_t b, std::size_t c) { return (a * ny + b) * nz + c; };
    std::vector<Vec3> slab(ny * nz);
    for (std::size_t j = 0; j < ny; ++j) {
        const std::size_t jp = j + 1 == ny ? 0 : j + 1;
        for (std::size_t l = 0; l < nz; ++l) {
            const std::size_t lp = l + 1 == nz ? 0 : l + 1;
            const std::size_t corners[8] = {at(i, j, l),   at(i, j, lp),   at(i, jp, l),   at(i, jp, lp),
                                            at(ip, j, l),  at(ip, j, lp),  at(ip, jp, l),  at(ip, jp, lp)};
            double avg[C];
            for (std::size_t c = 0; c < C; ++c) {
                double sum = 0.0;
                for (std::size_t k : corners) sum += q.values[C * k + c];
                avg[c] = sum * 0.125;
            }
            const SymEigen3 e = sym_eigen3(full_tensor(avg));
            slab[j * nz + l] = {e.vectors[0], e.vectors[3], e.vectors[6]};  // largest first
        }
    }
    return slab;
}

// A NaN director reverses nothing, so a field gone NaN reports no lines there.
bool reverses(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] < 0.0; }

// Pierced edges of the vertices with x index i of `grid`, from the cell slabs of i - 1 and i.
void scan_vertices(const LineGrid& grid, std::size_t i, const std::vector<Vec3>& below,
                   const std::vector<Vec3>& here, std::vector<DisclinationPoint>& points) {
    const std::size_t nx = grid.nx, ny = grid.ny, nz = grid.nz;
    const std::size_t ip = i + 1 == nx ? 0 : i + 1;
    const double dx = grid.dx;
    const auto at = [&](std::size_t a, std::size_t b, std::size_t c) { return (a * ny + b) * nz + c; };
    const auto odd = [](bool s1, bool s2, bool s3, bool s4) { return (s1 != s2) != (s3 != s4); };
    for (std::size_t j = 0; j < ny; ++j) {
        const std::size_t jp = j + 1 == ny ? 0 : j + 1, jm = j == 0 ? ny - 1 : j - 1;
        for (std::size_t l = 0; l < nz; ++l) {
            const std::size_t lp = l + 1 == nz ? 0 : l + 1, lm = l == 0 ? nz - 1 : l - 1;
            const auto h = [&](std::size_t b, std::size_t c) -> const Vec3& { return here[b * nz + c]; };
            const auto w = [&](std::size_t b, std::size_t c) -> const Vec3& { return below[b * nz + c]; };
            const double x = static_cast<double>(i) * dx, y = static_cast<double>(j) * dx,
                         z = static_cast<double>(l) * dx;
            const std::size_t k = at(i, j, l);
            // Edge along x: the cells (i, j-1|j, l-1|l).
            if (odd(reverses(h(jm, lm), h(j, lm)), reverses(h(j, lm), h(j, l)),
                    reverses(h(j, l), h(jm, l)), reverses(h(jm, l), h(jm, lm)))) {
                const Vec3 loop[4] = {h(jm, lm), h(j, lm), h(j, l), h(jm, l)};  // right-handed about +x
                points.push_back({k, at(ip, j, l), {(static_cast<double>(i) + 0.5) * dx, y, z},
                                  DisclinationCharge::half_plus, 0, loop_rotation(loop, 4)});
            }
            // Edge along y: the cells (i-1|i, j, l-1|l).
            if (odd(reverses(w(j, lm), h(j, lm)), reverses(h(j, lm), h(j, l)),
                    reverses(h(j, l), w(j, l)), reverses(w(j, l), w(j, lm)))) {
                const Vec3 loop[4] = {w(j, lm), w(j, l), h(j, l), h(j, lm)};  // right-handed about +y
                points.push_back({k, at(i, jp, l), {x, (static_cast<double>(j) + 0.5) * dx, z},
                                  DisclinationCharge::half_plus, 1, loop_rotation(loop, 4)});
            }
            // Edge along z: the cells (i-1|i, j-1|j, l).
            if (odd(reverses(w(jm, l), h(jm, l)), reverses(h(jm, l), h(j, l)),
                    reverses(h(j, l), w(j, l)), reverses(w(j, l), w(jm, l)))) {
                const Vec3 loop[4] = {w(jm, l), h(jm, l), h(j, l), w(j, l)};  // right-handed about +z
                points.push_back({k, at(i, j, lp), {x, y, (static_cast<double>(l) + 0.5) * dx},
                                  DisclinationCharge::half_plus, 2, loop_rotation(loop, 4)});
            }
        }
    }
}

// The points of the vertex planes [first, end) of q, named as planes first + shift, ... of
// `grid` (modulo its nx). Cell slab i of q is made from its vertex planes i and i + 1 (the
// first after the last, periodically).
std::vector<DisclinationPoint> scan_planes(const QField3D& q, std::size_t first, std::size_t end,
                                           const LineGrid& grid, std::uint64_t shift) {
    if (q.values.size() != C * vertex_count(q.nx, q.ny, q.nz)) {
        internal_failure("detect_disclination_lines: the field's storage does not fit its grid");
    }
    std::vector<DisclinationPoint> points;
    if (q.values.empty() || first >= end) return points;
    // Slabs of vertices in parallel, each range starting from the cells below its first slab;
    // the points of each slab are kept apart and joined in slab order, so the list is the
    // same however the range is split.
    std::vector<std::vector<DisclinationPoint>> per_slab(end - first);
    const double ns_per_slab = 300.0 * static_cast<double>(q.ny) * static_cast<double>(q.nz);
    parallel_for(end - first, ns_per_slab, [&](std::size_t from, std::size_t to) {
        const std::size_t start = first + from;
        std::vector<Vec3> below = director_slab(q, start == 0 ? q.nx - 1 : start - 1);
        for (std::size_t i = start; i < first + to; ++i) {
            std::vector<Vec3> here = director_slab(q, i);
            scan_vertices(grid, (i + shift) % grid.nx, below, here, per_slab[i - first]);
            below = std::move(here);
        }
    });
    for (const auto& slab : per_slab) points.insert(points.end(), slab.begin(), slab.end());
    return points;
}

}  // namespace

std::vector<DisclinationPoint> detect_disclination_points(const QField3D& q) {
    return scan_planes(q, 0, q.nx, LineGrid{q.nx, q.ny, q.nz, q.dx}, 0);
}

std::vector<DisclinationPoint> detect_disclination_points_in_slab(const QField3D& slab, std::uint64_t x0,
                                                                  std::uint64_t nx) {
    if (slab.nx < 3 || nx < slab.nx - 2 || x0 >= nx) {
        internal_failure("detect_disclination_points_in_slab: the slab does not fit its grid");
    }
    // Plane 1 of the slab is plane x0 of the grid.
    return scan_planes(slab, 1, slab.nx - 1, LineGrid{nx, slab.ny, slab.nz, slab.dx}, x0 + nx - 1);
}

std::vector<DisclinationLine> detect_disclination_lines(const QField3D& q) {
    return build_lines(detect_disclination_points(q), LineGrid{q.nx, q.ny, q.nz, q.dx});
}

}  // namespace kestrane
