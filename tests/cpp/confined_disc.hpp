// Meshes for the confined tests: a disc in rings of 6k vertices with counter-clockwise
// triangles, and the mesher's mesh of an epitrochoid.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "confined/confined_domain.hpp"
#include "core/interrupt.hpp"
#include "dec/triangle_mesh.hpp"
#include "mesher/confined_mesh.hpp"
#include "mesher/mesher.hpp"
#include "mesher/plane_curve.hpp"

namespace kestrane::test {

// A disc of radius 1 in rings of 6k vertices; the outer ring comes first, in wall order, so
// its vertices are the wall vertices 0 .. n_boundary - 1.
struct Disc {
    TriangleMesh mesh;
    std::vector<std::array<double, 2>> inward_normals;

    // The same disc as a mesh of a wall's interior; without the wall its outer ring is
    // ordinary vertices.
    ConfinedMesh confined(bool with_wall = true) const {
        ConfinedMesh m;
        m.mesh = mesh;
        if (with_wall) {
            m.boundary_normals = inward_normals;
            for (std::size_t k = 0; k < inward_normals.size(); ++k) {
                m.boundary_vertices.push_back(k);
                m.boundary_params.push_back(std::atan2(-inward_normals[k][1], -inward_normals[k][0]));
            }
        }
        m.quality = measure_quality(mesh.vertices, mesh.triangles, m.boundary_vertices.size());
        return m;
    }
};

// The mesher's mesh inside an epitrochoid wall.
inline ConfinedMesh mesh_of(double q, double d, double r, double h_bulk, double h_min) {
    auto curve = make_epitrochoid(q, d, r);
    if (!curve.ok()) throw std::runtime_error(curve.error());
    MesherOptions options;
    options.h_bulk = h_bulk;
    options.h_min = h_min;
    InterruptPoll poll;
    auto mesh = build_confined_mesh(curve.value().curve, options, poll);
    if (!mesh.ok()) throw std::runtime_error(mesh.error());
    return std::move(mesh.value());
}

inline SharedDomain domain_of(const ConfinedMesh& mesh) {
    auto made = make_domain(mesh);
    if (!made.ok()) throw std::runtime_error(made.error().message());
    return made.value();
}

inline Disc disc(int rings) {
    std::vector<std::vector<std::size_t>> ring_ids(rings + 1);
    std::vector<std::array<double, 2>> pts;
    std::vector<std::vector<double>> ring_angles(rings + 1);
    for (int k = rings; k >= 0; --k) {
        const int count = k == 0 ? 1 : 6 * k;
        for (int i = 0; i < count; ++i) {
            // A small twist per ring keeps the triangles from being all alike.
            const double angle = 2.0 * std::numbers::pi * i / count + 0.05 * k;
            const double r = static_cast<double>(k) / rings;
            ring_ids[k].push_back(pts.size());
            ring_angles[k].push_back(angle);
            pts.push_back({r * std::cos(angle), r * std::sin(angle)});
        }
    }
    std::vector<std::array<std::size_t, 3>> tris;
    for (int k = 1; k <= rings; ++k) {
        const auto& in = ring_ids[k - 1];
        const auto& out = ring_ids[k];
        const auto& ain = ring_angles[k - 1];
        const auto& aout = ring_angles[k];
        const std::size_t m = in.size(), n = out.size();
        auto angle_of = [](const std::vector<double>& a, std::size_t i) {
            return a[i % a.size()] + 2.0 * std::numbers::pi * static_cast<double>(i / a.size());
        };
        std::size_t i = 0, j = 0;
        while (i < m || j < n) {
            const double next_in = m == 1 ? std::numeric_limits<double>::infinity() : angle_of(ain, i + 1);
            if (j < n && (i >= m || angle_of(aout, j + 1) <= next_in)) {
                tris.push_back({in[i % m], out[j % n], out[(j + 1) % n]});
                ++j;
            } else {
                tris.push_back({in[i % m], out[j % n], in[(i + 1) % m]});
                ++i;
            }
        }
    }
    Disc d;
    for (double a : ring_angles[rings]) d.inward_normals.push_back({-std::cos(a), -std::sin(a)});
    d.mesh = TriangleMesh::from_vertices_and_triangles(pts, tris);
    return d;
}

}  // namespace kestrane::test
