// The loop tests of the line detector.
//
// Every vertex is tested with three loops of four face frames, one loop per axis plane.
// A face frame is the eigenframe of the tensor averaged over the face's four corners, its
// columns sorted by eigenvalue (the director first) and made a proper rotation, so whether a
// loop fires depends on the field alone and not on the decomposition's conventions.
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "core/error.hpp"
#include "core/sym_eigen3.hpp"
#include "geo/disclination_line.hpp"
#include "geo/holonomy.hpp"

namespace kestrane {

namespace {

constexpr std::size_t C = QField3D::kComponents;

Frame face_frame(const QField3D& q, const std::size_t (&corners)[4]) {
    double avg[C];
    for (std::size_t c = 0; c < C; ++c) {
        double sum = 0.0;
        for (std::size_t k : corners) sum += q.values[C * k + c];
        avg[c] = sum * 0.25;
    }
    const SymEigen3 e = sym_eigen3(full_tensor(avg));
    Frame f = e.vectors;
    const double det = f[0] * (f[4] * f[8] - f[5] * f[7]) - f[1] * (f[3] * f[8] - f[5] * f[6]) +
                       f[2] * (f[3] * f[7] - f[4] * f[6]);
    if (det < 0.0) {
        for (int r = 0; r < 3; ++r) f[3 * r + 2] = -f[3 * r + 2];
    }
    return f;
}

// The face frames whose lowest corner has x index i, one per (j, l): the face in the plane
// x = i spanning y and z, in y = j spanning x and z, and in z = l spanning x and y. The x
// test of a vertex uses one such slab, the y and z tests the slabs of i and i - 1, so two
// slabs at a time are enough.
struct Slab {
    std::vector<Frame> x, y, z;
};

Slab face_slab(const QField3D& q, std::size_t i) {
    const std::size_t nx = q.nx, ny = q.ny, nz = q.nz;
    const std::size_t ip = i + 1 == nx ? 0 : i + 1;
    Slab s;
    s.x.resize(ny * nz);
    s.y.resize(ny * nz);
    s.z.resize(ny * nz);
    const auto at = [&](std::size_t a, std::size_t b, std::size_t c) { return (a * ny + b) * nz + c; };
    for (std::size_t j = 0; j < ny; ++j) {
        const std::size_t jp = j + 1 == ny ? 0 : j + 1;
        for (std::size_t l = 0; l < nz; ++l) {
            const std::size_t lp = l + 1 == nz ? 0 : l + 1;
            const std::size_t fx[4] = {at(i, j, l), at(i, j, lp), at(i, jp, l), at(i, jp, lp)};
            const std::size_t fy[4] = {at(i, j, l), at(i, j, lp), at(ip, j, l), at(ip, j, lp)};
            const std::size_t fz[4] = {at(i, j, l), at(i, jp, l), at(ip, j, l), at(ip, jp, l)};
            s.x[j * nz + l] = face_frame(q, fx);
            s.y[j * nz + l] = face_frame(q, fy);
            s.z[j * nz + l] = face_frame(q, fz);
        }
    }
    return s;
}

bool fires(const std::array<Frame, 4>& loop) {
    return holonomy_angle(loop_holonomy(loop)) > std::numbers::pi / 2;
}

}  // namespace

std::vector<DisclinationPoint> detect_disclination_points(const QField3D& q) {
    return detect_disclination_points(q, 0, q.nx, 0, q.nx);
}

std::vector<DisclinationPoint> detect_disclination_points(const QField3D& q, std::size_t first,
                                                          std::size_t count, std::uint64_t x0,
                                                          std::uint64_t nx_whole) {
    const std::size_t nx = q.nx, ny = q.ny, nz = q.nz;
    if (q.values.size() != C * vertex_count(nx, ny, nz)) {
        internal_failure("detect_disclination_lines: the field's storage does not fit its grid");
    }
    if (first + count > nx || (count < nx && (first == 0 || first + count == nx))) {
        internal_failure("detect_disclination_points: the planes need a neighbour plane each side");
    }
    std::vector<DisclinationPoint> points;
    if (q.values.empty()) return points;
    const double dx = q.dx;
    // Indices and positions in the whole grid, whose plane x0 is plane `first` here.
    const auto at = [&](std::uint64_t a, std::size_t b, std::size_t c) { return (a * ny + b) * nz + c; };

    Slab below = face_slab(q, first == 0 ? nx - 1 : first - 1);
    for (std::size_t i = first; i < first + count; ++i) {
        Slab here = face_slab(q, i);
        const std::uint64_t gi = x0 + (i - first);
        const std::uint64_t gip = gi + 1 == nx_whole ? 0 : gi + 1;
        for (std::size_t j = 0; j < ny; ++j) {
            const std::size_t jp = j + 1 == ny ? 0 : j + 1, jm = j == 0 ? ny - 1 : j - 1;
            for (std::size_t l = 0; l < nz; ++l) {
                const std::size_t lp = l + 1 == nz ? 0 : l + 1, lm = l == 0 ? nz - 1 : l - 1;
                const auto f = [nz](const std::vector<Frame>& v, std::size_t b, std::size_t c) {
                    return v[b * nz + c];
                };
                const double x = static_cast<double>(gi) * dx, y = static_cast<double>(j) * dx,
                             z = static_cast<double>(l) * dx;
                const std::uint64_t k = at(gi, j, l);
                // Face centres (i, j+-1/2, l+-1/2) round the x axis.
                if (fires({f(here.x, j, l), f(here.x, j, lm), f(here.x, jm, lm), f(here.x, jm, l)})) {
                    points.push_back({k, at(gip, j, l), {(static_cast<double>(gi) + 0.5) * dx, y, z},
                                      DisclinationCharge::half_plus});
                }
                // (i+-1/2, j, l+-1/2) round the y axis.
                if (fires({f(here.y, j, l), f(below.y, j, l), f(below.y, j, lm), f(here.y, j, lm)})) {
                    points.push_back({k, at(gi, jp, l), {x, (static_cast<double>(j) + 0.5) * dx, z},
                                      DisclinationCharge::half_plus});
                }
                // (i+-1/2, j+-1/2, l) round the z axis.
                if (fires({f(here.z, j, l), f(here.z, jm, l), f(below.z, jm, l), f(below.z, j, l)})) {
                    points.push_back({k, at(gi, j, lp), {x, y, (static_cast<double>(l) + 0.5) * dx},
                                      DisclinationCharge::half_plus});
                }
            }
        }
        below = std::move(here);
    }
    return points;
}

std::vector<DisclinationLine> detect_disclination_lines(const QField3D& q) {
    return build_lines(detect_disclination_points(q));
}

}  // namespace kestrane
