#include "mesher/mesher.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/format.hpp"
#include "core/rng.hpp"
#include "core/simd.hpp"
#include "mesher/boundary_sampling.hpp"
#include "mesher/cell_grid.hpp"
#include "mesher/coverage_map.hpp"
#include "mesher/outline.hpp"
#include "mesher/size_field.hpp"

namespace kestrane {

namespace {

// The point list with its neighbour grid: a candidate is accepted when it lies inside the
// outline and no listed point is strictly closer than 0.85 of the target size there.
class PointSet {
public:
    PointSet(const Outline& outline, const SizeField& size, double cell, double h_bulk, Vec2 lo, Vec2 hi)
        : outline_(outline), size_(size), grid_(cell, lo, hi), coverage_(size, cell, h_bulk, lo, hi) {
        coverage_.mark_outside(outline);
    }

    void add(Vec2 p) {
        if (points_.size() >= CellGrid::kNone) throw std::length_error("too many mesh points");
        grid_.insert(p, static_cast<std::uint32_t>(points_.size()));
        points_.push_back(p);
        coverage_.add(p);
    }

    bool try_add(Vec2 c) {
        if (coverage_.covered(c)) return false;
        if (!outline_.contains(c)) return false;
        const double radius = 0.85 * size_(c);
        // The radius never exceeds one cell, so the adjacent cells hold every rival.
        if (grid_.any_near(c, 1, [&](std::uint32_t id) { return distance(points_[id], c) < radius; })) return false;
        add(c);
        return true;
    }

    // Candidates that try_add would reject now, and so at any later time: coverage only grows.
    void screen(const double* xs, const double* ys, std::size_t n, std::uint8_t* rejected) {
        coverage_.screen(xs, ys, n, rejected);
    }

    std::vector<Vec2> take() { return std::move(points_); }

private:
    const Outline& outline_;
    const SizeField& size_;
    CellGrid grid_;
    CoverageMap coverage_;
    std::vector<Vec2> points_;
};

void box_of(const std::vector<Vec2>& points, Vec2& lo, Vec2& hi) {
    lo = hi = points.empty() ? Vec2{} : points[0];
    for (const Vec2& p : points) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
    }
}

void march_layers(const std::vector<Vec2>& b, const std::vector<Vec2>& normals, const SizeField& size,
                  PointSet& set, InterruptPoll& poll) {
    const std::size_t n = b.size();
    std::vector<double> spacing(n), step(n), depth(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        spacing[i] = distance(b[i], b[(i + 1) % n]);
        step[i] = size(b[i]);
    }
    bool accepted = true;
    for (int round = 0; round < 64 && accepted; ++round) {
        accepted = false;
        std::size_t i = 0;
        while (i < n) {
            const double w = step[i];
            depth[i] += w;
            if (set.try_add(b[i] + depth[i] * normals[i])) accepted = true;
            // Visit about one sample per element length along the wall.
            const double skip = std::max(1.0, std::round(w / std::max(spacing[i], 1e-12)));
            if (!(skip < static_cast<double>(n - i))) break;
            i += static_cast<std::size_t>(skip);
        }
        poll.between_steps();
    }
}

// The dart at the box corner lo plus (U1 width, U2 height) for each attempt i, U1 and U2 made
// from words 4i, 4i+1 and 4i+2, 4i+3 of the stream as next_f64 makes them: (high:low >> 11)
// 2^-53. The 53-bit integer is formed as (its top 21 bits) 2^32 + (its low 32 bits), each
// converted exactly from the exponent trick 2^52 + v - 2^52, so that the loop runs in the
// widest vectors allowed (core/simd.hpp) with the bits of the plain conversion.
[[gnu::always_inline]] inline void make_candidates_loop(
    const std::uint32_t* __restrict words, std::size_t n, Vec2 lo, double width, double height,
    double* __restrict xs, double* __restrict ys) {
    const auto exact = [](std::uint64_t v) {  // v < 2^52
        return std::bit_cast<double>(v | 0x4330000000000000ULL) - 0x1.0p52;
    };
    const auto uniform = [&](std::uint32_t low, std::uint32_t high) {
        const std::uint64_t v = ((std::uint64_t{high} << 32) | low) >> 11;
        return (exact(v >> 32) * 0x1.0p32 + exact(v & 0xFFFFFFFFULL)) * 0x1.0p-53;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t* w = words + 4 * i;
        xs[i] = lo.x + uniform(w[0], w[1]) * width;
        ys[i] = lo.y + uniform(w[2], w[3]) * height;
    }
}

void make_candidates_portable(const std::uint32_t* words, std::size_t n, Vec2 lo, double width,
                              double height, double* xs, double* ys) {
    make_candidates_loop(words, n, lo, width, height, xs, ys);
}
KESTRANE_SIMD_TARGET("avx2") void make_candidates_avx2(const std::uint32_t* words, std::size_t n,
                                                       Vec2 lo, double width, double height,
                                                       double* xs, double* ys) {
    make_candidates_loop(words, n, lo, width, height, xs, ys);
}
KESTRANE_SIMD_TARGET("avx512f") void make_candidates_avx512(const std::uint32_t* words, std::size_t n,
                                                            Vec2 lo, double width, double height,
                                                            double* xs, double* ys) {
    make_candidates_loop(words, n, lo, width, height, xs, ys);
}

void make_candidates(const std::uint32_t* words, std::size_t n, Vec2 lo, double width, double height,
                     double* xs, double* ys) {
    static const auto chosen =
        simd_pick(&make_candidates_avx512, &make_candidates_avx2, &make_candidates_portable);
    chosen(words, n, lo, width, height, xs, ys);
}

void throw_darts(const std::vector<Vec2>& b, double h_bulk, std::uint64_t seed, PointSet& set, InterruptPoll& poll) {
    Vec2 lo, hi;
    box_of(b, lo, hi);
    const double width = hi.x - lo.x;
    const double height = hi.y - lo.y;
    const double cells = std::floor(width * height / (0.7 * h_bulk * h_bulk));
    // Consecutive misses before giving up; far beyond any mesh that fits in memory, the
    // budget saturates rather than overflow.
    const double budget_f = 12.0 * std::max(1.0, cells);
    const std::uint64_t budget = budget_f < 1.8e19 ? static_cast<std::uint64_t>(budget_f) : UINT64_MAX;
    // Attempts go in batches: their random words drawn in one go (blocks side by side), the
    // candidates made together and screened against the coverage map as it stands, then
    // taken in order, the screened-out ones as misses without a further look. The stream,
    // the candidates and the stopping attempt are those of one attempt at a time.
    ChaCha12 rng(seed);
    constexpr std::size_t kBatch = 512;
    std::vector<std::uint32_t> words(4 * kBatch);
    std::vector<double> xs(kBatch), ys(kBatch);
    std::vector<std::uint8_t> rejected(kBatch);
    std::uint64_t misses = 0;
    std::uint64_t attempts = 0;
    while (misses < budget) {
        rng.fill(words.data(), words.size());
        make_candidates(words.data(), kBatch, lo, width, height, xs.data(), ys.data());
        set.screen(xs.data(), ys.data(), kBatch, rejected.data());
        std::size_t i = 0;
        while (i < kBatch && misses < budget) {
            // A run of screened-out candidates is a run of misses, counted at once (up to the
            // budget), with a poll wherever a multiple of 4096 attempts falls within it.
            const void* open = std::memchr(rejected.data() + i, 0, kBatch - i);
            const std::size_t next = open ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(open) - rejected.data()) : kBatch;
            const std::uint64_t run = std::min<std::uint64_t>(next - i, budget - misses);
            for (std::uint64_t polls = (attempts + run) / 4096 - attempts / 4096; polls > 0; --polls) {
                poll.between_steps();
            }
            misses += run;
            attempts += run;
            i += static_cast<std::size_t>(run);
            if (i == kBatch || misses >= budget) break;
            if (set.try_add({xs[i], ys[i]})) {
                misses = 0;
            } else {
                ++misses;
            }
            if ((++attempts & 4095) == 0) poll.between_steps();
            ++i;
        }
    }
}

void smooth(std::vector<Vec2>& points, std::size_t n_boundary, const std::vector<Triangle>& triangles,
            const Outline& outline) {
    const std::size_t n = points.size();
    std::vector<double> ax(n, 0.0), ay(n, 0.0), area(n, 0.0);
    for (const Triangle& t : triangles) {
        const Vec2 p0 = points[t[0]], p1 = points[t[1]], p2 = points[t[2]];
        const double a = std::fabs(cross(p1 - p0, p2 - p0)) / 2.0;
        const Vec2 c{(p0.x + p1.x + p2.x) / 3.0, (p0.y + p1.y + p2.y) / 3.0};
        for (std::size_t v : t) {
            ax[v] += a * c.x;
            ay[v] += a * c.y;
            area[v] += a;
        }
    }
    for (std::size_t j = n_boundary; j < n; ++j) {
        if (!(area[j] > 0.0)) continue;
        const Vec2 p = points[j];
        const Vec2 target{ax[j] / area[j], ay[j] / area[j]};
        const Vec2 moved = p + 0.6 * (target - p);
        if (outline.contains(moved)) points[j] = moved;
    }
}

}  // namespace

std::optional<std::string> check_mesher_options(const MesherOptions& o) {
    if (!std::isfinite(o.h_bulk) || !(o.h_bulk > 0.0)) return std::string("h_bulk must be positive and finite");
    if (!std::isfinite(o.h_min) || !(o.h_min > 0.0)) return std::string("h_min must be positive and finite");
    if (o.h_bulk < o.h_min) {
        return "h_min " + format_plain(o.h_min) + " exceeds h_bulk " + format_plain(o.h_bulk) +
               "; the smallest element cannot be the largest";
    }
    if (!(o.grade > 1.0)) return std::string("grade must exceed 1: it is the geometric growth of element size per layer");
    if (!(o.boundary_frac > 0.0 && o.boundary_frac <= 1.0)) return std::string("boundary_frac must lie in (0, 1]");
    if (!std::isfinite(o.cusp_edge) || o.cusp_edge < 0.0) return std::string("cusp_edge must be non-negative");
    const double ratio = o.h_bulk / o.h_min;
    if (ratio > 1e6) {
        return "grading ratio h_bulk / h_min = " + format_exp(ratio, 3) +
               " is past 1e6; raise h_min, or excise the feature with cusp_edge";
    }
    return std::nullopt;
}

MeshPoints place_mesh_points(const Curve& curve, const MesherOptions& o, InterruptPoll& poll) {
    MeshPoints out;
    const SamplingOptions sampling{o.h_bulk, o.h_min, o.grade, o.boundary_frac, o.cusp_edge};
    out.params = sample_wall(curve, sampling, poll);
    std::vector<Vec2> b, normals;
    b.reserve(out.params.size());
    normals.reserve(out.params.size());
    for (double u : out.params) {
        b.push_back(curve.point(u));
        normals.push_back(curve.inward_normal(u));
    }
    Outline outline(b);
    outline.classify_cells(std::max(o.h_bulk, 1e-12));
    const SizeField size(b, o.h_bulk, o.h_min, o.grade);
    Vec2 lo, hi;
    box_of(b, lo, hi);
    // One spare cell round the box: an inside test at a wall point can round either way.
    const double cell = std::max(o.h_bulk, 1e-12);
    PointSet set(outline, size, cell, o.h_bulk, lo - Vec2{cell, cell}, hi + Vec2{cell, cell});
    for (const Vec2& p : b) set.add(p);
    march_layers(b, normals, size, set, poll);
    throw_darts(b, o.h_bulk, o.seed, set, poll);
    out.points = set.take();
    return out;
}

Result<ConfinedMesh, std::string> build_confined_mesh(std::shared_ptr<const Curve> curve, const MesherOptions& o,
                                                      InterruptPoll& poll, CavitySearch search) {
    MeshPoints placed = place_mesh_points(*curve, o, poll);
    const std::size_t n_boundary = placed.params.size();
    std::vector<Vec2> points = std::move(placed.points);
    Outline outline(std::vector<Vec2>(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(n_boundary)));
    outline.classify_cells(std::max(o.h_bulk, 1e-12));

    std::vector<Triangle> triangles = triangulate_inside(points, outline, search, poll);
    for (std::uint64_t pass = 0; pass < o.smooth_passes; ++pass) {
        // A small mesh triangulates too fast for the insertion loop's own poll to come round.
        poll.between_steps();
        smooth(points, n_boundary, triangles, outline);
        triangles = triangulate_inside(points, outline, search, poll);
    }

    std::vector<std::array<double, 2>> vertices;
    vertices.reserve(points.size());
    for (const Vec2& p : points) vertices.push_back({p.x, p.y});
    MeshQuality quality = measure_quality(vertices, triangles, n_boundary);
    if (triangles.empty()) {
        return std::string("the mesh came out empty; check that the curve encloses an area at this h_bulk");
    }

    ConfinedMesh mesh;
    mesh.boundary_vertices.resize(n_boundary);
    for (std::size_t k = 0; k < n_boundary; ++k) mesh.boundary_vertices[k] = k;
    mesh.boundary_params = std::move(placed.params);
    mesh.boundary_normals.reserve(n_boundary);
    for (double u : mesh.boundary_params) {
        const Vec2 n = curve->inward_normal(u);
        mesh.boundary_normals.push_back({n.x, n.y});
    }
    mesh.mesh = TriangleMesh::from_vertices_and_triangles(std::move(vertices), std::move(triangles));
    mesh.curve = std::move(curve);
    mesh.quality = quality;
    return mesh;
}

}  // namespace kestrane
