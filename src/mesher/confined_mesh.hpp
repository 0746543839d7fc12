// A boundary-conforming mesh of a wall's interior: the mesh complex, the wall samples as
// its first n_boundary vertices (in order along the wall, so anchoring indexes them
// directly), their curve parameters and inward normals, the wall itself, and the element
// quality measured when the mesh was built. Immutable once built.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "dec/triangle_mesh.hpp"
#include "mesher/curve.hpp"

namespace kestrane {

struct MeshQuality {
    std::size_t n_vertices = 0;
    std::size_t n_triangles = 0;
    std::size_t n_boundary = 0;
    double min_angle_deg = 0.0;
    double max_angle_deg = 0.0;
    std::size_t obtuse = 0;             // triangles with an angle past a right angle
    double worst_cot_weight = 0.0;      // most negative cot(theta)/2 over obtuse angles, else 0
    double min_edge = 0.0;
    double max_edge = 0.0;
    double min_area = 0.0;
};

struct ConfinedMesh {
    TriangleMesh mesh;
    std::vector<std::size_t> boundary_vertices;           // 0 .. n_boundary - 1
    std::vector<double> boundary_params;                  // curve parameter of each
    std::vector<std::array<double, 2>> boundary_normals;  // inward unit normal of each
    std::shared_ptr<const Curve> curve;
    MeshQuality quality;

    std::size_t n_boundary() const { return boundary_vertices.size(); }
};

// Quality figures of a triangle list (counter-clockwise or not) over the given vertices.
MeshQuality measure_quality(const std::vector<std::array<double, 2>>& vertices,
                            const std::vector<std::array<std::size_t, 3>>& triangles, std::size_t n_boundary);

// Anchoring on the wall. For boundary vertex k the outward-normal angle is
// theta_k = atan2(-n_k.y, -n_k.x); the anchoring factor q sets the imposed director
// m = (sin(q theta_k), -cos(q theta_k)), which at q = 1 is the wall tangent.
std::vector<double> boundary_normal_angles(const ConfinedMesh& mesh);
// Dirichlet (Qxx, Qxy) = s0 (m m^T - I/2) at each boundary vertex.
std::vector<std::array<double, 2>> anchoring_q(const ConfinedMesh& mesh, double q_anchor, double s0);
std::vector<std::array<double, 2>> anchoring_director(const ConfinedMesh& mesh, double q_anchor);

struct ImposedCharge {
    double charge = 0.0;          // winding of the anchored line field, in full defects
    double worst_step_deg = 0.0;  // largest doubled-angle increment between neighbours
    std::size_t steps_over_90_deg = 0;
};
ImposedCharge imposed_charge(const ConfinedMesh& mesh, double q_anchor);

// "ConfinedMesh(vertices=.., triangles=.., boundary=.., min_angle=12.34 deg)"
std::string mesh_repr(const ConfinedMesh& mesh);

}  // namespace kestrane
