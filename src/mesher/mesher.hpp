// The graded boundary-conforming mesher: samples the wall, marches layers of points inward
// along the wall normals, fills the rest by dart throwing at a graded target size,
// triangulates, smooths and triangulates again. Deterministic for a curve, an argument set
// and a seed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/interrupt.hpp"
#include "core/result.hpp"
#include "mesher/confined_mesh.hpp"
#include "mesher/delaunay.hpp"

namespace kestrane {

struct MesherOptions {
    double h_bulk = 1.0;         // target element size away from any feature
    double h_min = 0.05;         // smallest element size, used at a cusp
    double grade = 1.3;          // growth of element size per layer, marching inward
    double boundary_frac = 0.25; // boundary arc as a fraction of the local radius of curvature
    std::uint64_t smooth_passes = 8;
    std::uint64_t seed = 0;      // of the dart throwing
    double cusp_edge = 0.0;      // boundary edge length at each cusp; 0 samples cusps like any point
};

// The first failed check, in a fixed order, or nothing.
std::optional<std::string> check_mesher_options(const MesherOptions& options);

// Builds the mesh (options already checked); fails only when no triangle is left.
Result<ConfinedMesh, std::string> build_confined_mesh(std::shared_ptr<const Curve> curve, const MesherOptions& options,
                                                      InterruptPoll& poll,
                                                      CavitySearch search = CavitySearch::Walk);

// The stages, for tests and benchmarks.
struct MeshPoints {
    std::vector<double> params;  // wall sample parameters
    std::vector<Vec2> points;    // wall samples first, then interior points in order of acceptance
};
MeshPoints place_mesh_points(const Curve& curve, const MesherOptions& options, InterruptPoll& poll);

}  // namespace kestrane
