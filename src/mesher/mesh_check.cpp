/*
 * Checks a ConfinedMesh against the invariants the mesher builds, returning a message for the
 * first one broken. The checks go from counts to vertices to the wall to triangles and edges, each
 * returning at once. Positions on the curve are compared with a tolerance relative to the wall's
 * size.
 */
#include "mesher/mesh_check.hpp"

#include <algorithm>
#include <cmath>

namespace kestrane {

namespace {

std::string counts_text(std::size_t a, std::size_t b, std::size_t c) {
    return std::to_string(a) + ", " + std::to_string(b) + " and " + std::to_string(c);
}

// Two evaluations of the same curve on different machines may differ in their last bits;
// anything further off is another wall or another parameter.
constexpr double kOnWall = 1e-9;

}  // namespace

std::optional<std::string> mesh_state_fault(const ConfinedMesh& m) {
    const TriangleMesh& mesh = m.mesh;
    const MeshQuality& q = m.quality;
    // The stored quality record must describe these very arrays; a record from another mesh, or
    // one left stale after an edit, is refused here.
    if (q.n_vertices != mesh.n_vertices() || q.n_triangles != mesh.n_triangles() ||
        q.n_boundary != m.n_boundary()) {
        return "the quality record counts " + counts_text(q.n_vertices, q.n_triangles, q.n_boundary) +
               " vertices, triangles and boundary vertices, but the arrays hold " +
               counts_text(mesh.n_vertices(), mesh.n_triangles(), m.n_boundary());
    }
    if (mesh.n_triangles() == 0) return std::string("a mesh needs at least one triangle");
    for (std::size_t k = 0; k < mesh.n_vertices(); ++k) {
        // This comes before the scale below: an infinite coordinate would make the scale infinite
        // and let any boundary vertex pass the on-wall test.
        if (!std::isfinite(mesh.vertices[k][0]) || !std::isfinite(mesh.vertices[k][1])) {
            return "vertex " + std::to_string(k) + " is not finite";
        }
    }

    const std::size_t nb = m.n_boundary();
    if (nb < 3) return std::string("a wall needs at least three boundary vertices");
    for (std::size_t k = 0; k < nb; ++k) {
        // Vertex k must be boundary vertex k, so the boundary parameters and normals indexed by k
        // below belong to vertex k.
        if (m.boundary_vertices[k] != k) {
            return std::string("the boundary vertices must be the first n_boundary vertices, in order");
        }
    }
    // The largest absolute coordinate on the wall makes the tolerance relative: a wall reaching
    // 1000 allows 1e-6 between a vertex and its curve point.
    double scale = 0.0;
    for (std::size_t k = 0; k < nb; ++k) {
        scale = std::max({scale, std::fabs(mesh.vertices[k][0]), std::fabs(mesh.vertices[k][1])});
    }
    for (std::size_t k = 0; k < nb; ++k) {
        const double u = m.boundary_params[k];
        const auto& n = m.boundary_normals[k];
        if (!std::isfinite(u)) return "boundary parameter " + std::to_string(k) + " is not finite";
        // The negated form also refuses a NaN normal, whose comparison is false.
        if (!(std::fabs(std::hypot(n[0], n[1]) - 1.0) <= kOnWall)) {
            return "boundary normal " + std::to_string(k) + " is not a unit vector";
        }
        const Vec2 p = m.curve->point(u);
        const Vec2 v{mesh.vertices[k][0], mesh.vertices[k][1]};
        if (!(distance(p, v) <= kOnWall * scale)) {
            return "boundary vertex " + std::to_string(k) + " does not lie on the wall at its parameter";
        }
    }

    for (std::size_t t = 0; t < mesh.n_triangles(); ++t) {
        const auto& tri = mesh.triangles[t];
        const Vec2 a{mesh.vertices[tri[0]][0], mesh.vertices[tri[0]][1]};
        const Vec2 b{mesh.vertices[tri[1]][0], mesh.vertices[tri[1]][1]};
        const Vec2 c{mesh.vertices[tri[2]][0], mesh.vertices[tri[2]][1]};
        // A zero cross product (a flat triangle) fails here, as does a NaN one.
        if (!(cross(b - a, c - a) > 0.0)) {
            return "triangle " + std::to_string(t) + " is degenerate or runs clockwise";
        }
    }
    for (std::size_t e = 0; e < mesh.n_edges(); ++e) {
        const auto& sharing = mesh.edge_triangles[e];
        std::string name = "(";  // appended piece by piece: "(" + string trips a false -Wrestrict
        name += std::to_string(mesh.edges[e][0]);
        name += ", ";
        name += std::to_string(mesh.edges[e][1]);
        name += ")";
        if (sharing.size() > 2) return "edge " + name + " is shared by more than two triangles";
        if (sharing.size() == 2) {
            // Counter-clockwise neighbours run along their common edge in opposite directions.
            const auto sign_in = [&](std::size_t t) {
                const auto& ids = mesh.triangle_edges[t];
                // Position of edge e among this triangle's three edges, used to read its sign for
                // that edge.
                const auto k = static_cast<std::size_t>(std::find(ids.begin(), ids.end(), e) - ids.begin());
                return mesh.triangle_edge_signs[t][k];
            };
            // Equal signs mean both triangles run the same way along the edge, so one folds over
            // the other.
            if (sign_in(sharing[0]) == sign_in(sharing[1])) {
                return "triangles " + std::to_string(sharing[0]) + " and " + std::to_string(sharing[1]) +
                       " overlap along their shared edge " + name;
            }
        }
    }
    return std::nullopt;
}

}  // namespace kestrane
