/*
 * Validates a vertex list and a triangle list into a SurfaceMesh, and builds three closed test
 * surfaces that must pass the same validation. make_surface_mesh first runs cheap checks on the
 * raw inputs. Only then does it build the SurfaceComplex and check each edge and each vertex fan.
 * After all of that passes it fills in the total area and V - E + F. The builders produce points
 * and triangles, then go through checked, which treats any refusal as an internal failure rather
 * than a user error.
 */
#include "surface/surface_mesh.hpp"

#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <utility>

#include "core/error.hpp"

namespace kestrane {

namespace {

// Names an edge by its endpoints with the smaller first, so (7, 3) and (3, 7) both print as (3,
// 7), whichever way a triangle runs it.
std::string edge_text(std::size_t a, std::size_t b) {
    return "(" + std::to_string(a < b ? a : b) + ", " + std::to_string(a < b ? b : a) + ")";
}

// The triangles round each vertex must make one cycle: each triangle (v, b, c) leads from
// neighbour b to neighbour c, and following those steps from any triangle visits them all.
std::optional<std::string> check_fans(const SurfaceComplex& m) {
    for (std::size_t v = 0; v < m.n_vertices(); ++v) {
        const auto& tris = m.vertex_triangles[v];
        std::map<std::size_t, std::size_t> next;  // b -> c
        for (std::size_t t : tris) {
            const auto& tri = m.triangles[t];
            // Finds v's slot in the triangle; reading on from there keeps the triangle's winding,
            // so b and c are the next two corners in cyclic order.
            const int k = tri[0] == v ? 0 : tri[1] == v ? 1 : 2;
            next[tri[(k + 1) % 3]] = tri[(k + 2) % 3];
        }
        // Starts at the smallest neighbour and walks b -> c. A single fan returns to start after
        // exactly as many steps as v has triangles. Two separate fans return early with fewer
        // steps. The steps <= size bound ends a walk that never reaches start.
        const std::size_t start = next.begin()->first;
        std::size_t at = start, steps = 0;
        do {
            at = next.at(at);
            ++steps;
        } while (at != start && steps <= tris.size());
        if (steps != tris.size()) {
            return "the surface is not manifold at vertex " + std::to_string(v) +
                   ": its triangles do not form a single fan round it";
        }
    }
    return std::nullopt;
}

}  // namespace

Result<SurfaceMesh, std::string> make_surface_mesh(std::vector<Point3> vertices,
                                                   std::vector<std::array<std::size_t, 3>> triangles) {
    const std::size_t nv = vertices.size();
    // Rejected before any indexing, so every later check can assume a non-empty triangle list.
    if (triangles.empty()) return std::string("a surface needs at least one triangle");
    for (std::size_t v = 0; v < nv; ++v) {
        for (double x : vertices[v]) {
            if (!std::isfinite(x)) return "vertex " + std::to_string(v) + " has a non-finite coordinate";
        }
    }
    // Records which vertices some triangle names, for the unused-vertex check once all triangles
    // are seen.
    std::vector<std::uint8_t> used(nv, 0);
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        const auto& tri = triangles[t];
        for (std::size_t v : tri) {
            if (v >= nv) {
                return "triangle " + std::to_string(t) + " names vertex " + std::to_string(v) + ", beyond the " +
                       std::to_string(nv) + " vertices";
            }
            used[v] = 1;
        }
        if (tri[0] == tri[1] || tri[1] == tri[2] || tri[0] == tri[2])
            return "triangle " + std::to_string(t) + " repeats a vertex";
        // Written as !(area > 0) so that a NaN area is refused as well as a zero one.
        if (!(triangle_area_3d(vertices[tri[0]], vertices[tri[1]], vertices[tri[2]]) > 0.0))
            return "triangle " + std::to_string(t) + " has zero area";
    }
    for (std::size_t v = 0; v < nv; ++v) {
        if (!used[v]) return "vertex " + std::to_string(v) + " belongs to no triangle";
    }

    SurfaceMesh mesh;
    // The complex is built only after the per-triangle checks pass, so it never sees out-of-range
    // indices or repeated corners.
    mesh.complex = SurfaceComplex::from_vertices_and_triangles(std::move(vertices), std::move(triangles));
    const SurfaceComplex& m = mesh.complex;
    for (std::size_t e = 0; e < m.n_edges(); ++e) {
        const auto& tris = m.edge_triangles[e];
        const std::string name = edge_text(m.edges[e][0], m.edges[e][1]);
        // Closed and manifold mean here that each edge lies in exactly two triangles: one triangle
        // is a boundary, three or more a fin.
        if (tris.size() == 1) return "the surface is not closed: edge " + name + " belongs to one triangle only";
        if (tris.size() > 2) {
            return "the surface is not manifold: edge " + name + " is shared by " + std::to_string(tris.size()) +
                   " triangles";
        }
        // Each triangle's sign says whether its boundary runs the edge lo -> hi.
        double signs[2] = {0.0, 0.0};
        for (int k = 0; k < 2; ++k) {
            const std::size_t t = tris[k];
            for (int j = 0; j < 3; ++j) {
                if (m.triangle_edges[t][j] == e) signs[k] = m.triangle_edge_signs[t][j];
            }
        }
        // Two triangles agree in orientation when they run their shared edge in opposite
        // directions; equal signs mean one of them is flipped.
        if (signs[0] == signs[1]) {
            return "the surface is not consistently oriented: edge " + name + " runs the same way in triangles " +
                   std::to_string(tris[0]) + " and " + std::to_string(tris[1]);
        }
    }
    // The edge checks above make each neighbour of v appear exactly once as a key and once as a
    // value of the fan map, so the walk never looks up a missing key.
    if (auto bad = check_fans(m)) return *bad;

    for (const auto& t : m.triangles) mesh.area += triangle_area_3d(m.vertices[t[0]], m.vertices[t[1]], m.vertices[t[2]]);
    // V - E + F: the icosahedron gives 12 - 30 + 20 = 2, and the n by m torus gives nm - 3nm + 2nm
    // = 0.
    mesh.euler_characteristic = static_cast<std::int64_t>(m.n_vertices()) - static_cast<std::int64_t>(m.n_edges()) +
                                static_cast<std::int64_t>(m.n_triangles());
    return mesh;
}

namespace {

// The builders' outputs are expected to pass, so a refusal ends the program through
// internal_failure with the validation message.
SurfaceMesh checked(std::vector<Point3> vertices, std::vector<std::array<std::size_t, 3>> triangles) {
    auto mesh = make_surface_mesh(std::move(vertices), std::move(triangles));
    if (!mesh.ok()) internal_failure("a built surface was refused: " + mesh.error());
    return std::move(mesh.value());
}

std::vector<Point3> unit_icosphere_points(unsigned subdivisions, std::vector<std::array<std::size_t, 3>>& tris) {
    // The golden ratio. The twelve points (±1, ±p, 0) and their cyclic shifts are the
    // icosahedron's vertices, normalised onto the unit sphere below.
    const double p = (1.0 + std::sqrt(5.0)) / 2.0;
    std::vector<Point3> pts = {{-1, p, 0}, {1, p, 0},  {-1, -p, 0}, {1, -p, 0}, {0, -1, p},  {0, 1, p},
                               {0, -1, -p}, {0, 1, -p}, {p, 0, -1},  {p, 0, 1},  {-p, 0, -1}, {-p, 0, 1}};
    tris = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
            {11, 10, 2}, {10, 7, 6}, {7, 1, 8},   {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
            {3, 8, 9},  {4, 9, 5},  {2, 4, 11},  {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
    auto unit = [](Point3 x) {
        const double r = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
        return Point3{x[0] / r, x[1] / r, x[2] / r};
    };
    for (auto& x : pts) x = unit(x);
    // Each pass replaces every triangle with four and adds one vertex per edge. One pass gives 12
    // + 30 = 42 points; s passes give 10 * 4^s + 2 points and 20 * 4^s triangles.
    for (unsigned s = 0; s < subdivisions; ++s) {
        std::map<std::pair<std::size_t, std::size_t>, std::size_t> middle;
        // Midpoints are keyed by the unordered edge, so both triangles sharing an edge get the
        // same new vertex and the surface stays closed. The new index is pts.size() taken before
        // the push.
        auto mid = [&](std::size_t a, std::size_t b) {
            const auto key = std::minmax(a, b);
            auto [it, fresh] = middle.try_emplace({key.first, key.second}, pts.size());
            if (fresh) {
                const Point3& x = pts[a];
                const Point3& y = pts[b];
                pts.push_back(unit({x[0] + y[0], x[1] + y[1], x[2] + y[2]}));
            }
            return it->second;
        };
        std::vector<std::array<std::size_t, 3>> finer;
        finer.reserve(4 * tris.size());
        for (const auto& t : tris) {
            const std::size_t ab = mid(t[0], t[1]), bc = mid(t[1], t[2]), ca = mid(t[2], t[0]);
            // Each child lists its corners in the parent's cyclic order, so the orientation is
            // kept through every pass.
            finer.push_back({t[0], ab, ca});
            finer.push_back({t[1], bc, ab});
            finer.push_back({t[2], ca, bc});
            finer.push_back({ab, bc, ca});
        }
        tris = std::move(finer);
    }
    return pts;
}

}  // namespace

SurfaceMesh icosphere(double radius, unsigned subdivisions) {
    std::vector<std::array<std::size_t, 3>> tris;
    std::vector<Point3> pts = unit_icosphere_points(subdivisions, tris);
    for (auto& x : pts)
        for (double& c : x) c *= radius;
    return checked(std::move(pts), std::move(tris));
}

SurfaceMesh ellipsoid(double a, double b, double c, unsigned subdivisions) {
    std::vector<std::array<std::size_t, 3>> tris;
    std::vector<Point3> pts = unit_icosphere_points(subdivisions, tris);
    // Scaling each axis maps the unit sphere onto the ellipsoid; with a, b and c positive it keeps
    // every triangle's winding.
    for (auto& x : pts) x = {a * x[0], b * x[1], c * x[2]};
    return checked(std::move(pts), std::move(tris));
}

SurfaceMesh torus(double major, double minor, std::size_t n, std::size_t m) {
    std::vector<Point3> pts;
    pts.reserve(n * m);
    const double two_pi = 2.0 * std::numbers::pi;
    for (std::size_t i = 0; i < n; ++i) {
        const double u = two_pi * static_cast<double>(i) / static_cast<double>(n);
        for (std::size_t j = 0; j < m; ++j) {
            const double v = two_pi * static_cast<double>(j) / static_cast<double>(m);
            const double rho = major + minor * std::cos(v);
            pts.push_back({rho * std::cos(u), rho * std::sin(u), minor * std::sin(v)});
        }
    }
    // Indices wrap with %, so ring n meets ring 0 and j = m meets j = 0 with no seam vertices: n *
    // m points and 2 * n * m triangles.
    auto at = [&](std::size_t i, std::size_t j) { return (i % n) * m + (j % m); };
    std::vector<std::array<std::size_t, 3>> tris;
    tris.reserve(2 * n * m);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < m; ++j) {
            // Counter-clockwise in (u, v), which is outward: d/du x d/dv points away from the tube.
            tris.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            tris.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    }
    return checked(std::move(pts), std::move(tris));
}

}  // namespace kestrane
