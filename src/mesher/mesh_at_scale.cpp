#include "mesher/mesh_at_scale.hpp"

#include <algorithm>
#include <cmath>

#include "core/format.hpp"
#include "mesher/scaled_curve.hpp"

namespace kestrane {

namespace {

struct Box {
    double width = 0.0;
    double height = 0.0;
};

// The bounding box of the wall, from a fine sampling and the feature points: an estimate,
// which is all the checks below need.
Box wall_box(const Curve& curve) {
    std::vector<Vec2> points = curve.sample(4096);
    for (double f : curve.features()) points.push_back(curve.point(f));
    Vec2 lo = points[0], hi = points[0];
    for (const Vec2& p : points) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
    }
    return {hi.x - lo.x, hi.y - lo.y};
}

// Lengths between these meet the mesher's thresholds as it was built for: meshes of walls and
// sizes in this range are the mesher's own, bit for bit.
constexpr double kSmallestNative = 0x1p-20;  // about 1e-6
constexpr double kLargestNative = 0x1p40;    // about 1e12

// The power of two by which lengths are multiplied for the build: 0 in the usual range,
// else the one that brings h_bulk into [1, 2).
int build_exponent(const Box& box, const MesherOptions& o) {
    const double largest = std::max({box.width, box.height, o.h_bulk});
    if (o.h_min >= kSmallestNative && largest <= kLargestNative) return 0;
    return -std::ilogb(o.h_bulk);
}

}  // namespace

std::optional<std::string> check_mesh_size(const Curve& curve, const MesherOptions& o) {
    const Box box = wall_box(curve);
    const double elements = (box.width / o.h_bulk) * (box.height / o.h_bulk);
    if (!(elements <= kMostMeshElements)) {
        return "the wall's bounding box, " + format_exp(box.width, 3) + " by " + format_exp(box.height, 3) +
               ", holds about " + format_exp(elements, 3) + " elements of size h_bulk " + format_plain(o.h_bulk) +
               ", past the 1e8 a mesh can hold; raise h_bulk";
    }
    return std::nullopt;
}

Result<ConfinedMesh, std::string> mesh_wall(std::shared_ptr<const Curve> curve, const MesherOptions& o,
                                            InterruptPoll& poll) {
    if (auto fault = check_mesh_size(*curve, o)) return *fault;
    const int exponent = build_exponent(wall_box(*curve), o);
    if (exponent == 0) return build_confined_mesh(std::move(curve), o, poll);

    MesherOptions scaled = o;
    scaled.h_bulk = std::ldexp(o.h_bulk, exponent);
    scaled.h_min = std::ldexp(o.h_min, exponent);
    scaled.cusp_edge = std::ldexp(o.cusp_edge, exponent);
    Result<ConfinedMesh, std::string> built =
        build_confined_mesh(std::make_shared<ScaledCurve>(curve, exponent), scaled, poll);
    if (!built.ok()) return built;
    ConfinedMesh& mesh = built.value();
    // Back in the wall's unit: the topology, parameters and normals do not depend on it.
    for (auto& v : mesh.mesh.vertices) v = {std::ldexp(v[0], -exponent), std::ldexp(v[1], -exponent)};
    mesh.quality = measure_quality(mesh.mesh.vertices, mesh.mesh.triangles, mesh.n_boundary());
    mesh.curve = std::move(curve);
    return built;
}

}  // namespace kestrane
