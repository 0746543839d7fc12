// Meshing a wall whatever its unit of length. The mesher carries fixed absolute thresholds
// (floors of 1e-12 on speeds and cell sizes, 1e-300 on areas) and squares and cubes
// coordinates, so a wall of size 1e-40 or 1e60 meshes differently from the same wall in
// another unit, or not at all. Walls and element sizes in the usual range are meshed as they
// are; others are meshed in a unit of length a power of two away, which is exact, and the
// mesh is brought back.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mesher/mesher.hpp"

namespace kestrane {

// The most elements a mesh may be asked for, estimated as the wall's bounding box over
// h_bulk squared: each takes some hundred bytes and the build time grows faster than their
// count, so past this a build would not finish in memory or in a day.
inline constexpr double kMostMeshElements = 1e8;

// The reason the wall cannot be meshed with these (checked) options, or nothing.
std::optional<std::string> check_mesh_size(const Curve& curve, const MesherOptions& options);

// check_mesh_size, then build_confined_mesh in a unit where the mesher's thresholds do not
// bind, the result in the wall's own unit (its boundary vertices are the wall's points).
Result<ConfinedMesh, std::string> mesh_wall(std::shared_ptr<const Curve> curve, const MesherOptions& options,
                                            InterruptPoll& poll);

}  // namespace kestrane
