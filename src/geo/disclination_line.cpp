#include "geo/disclination_line.hpp"

#include "geo/vec3.hpp"

namespace kestrane {

std::string charge_text(DisclinationCharge charge) {
    switch (charge) {
        case DisclinationCharge::half_plus: return "half_plus";
        case DisclinationCharge::half_minus: return "half_minus";
        case DisclinationCharge::anti: return "anti";
    }
    return "half_plus";
}

Vec3 DisclinationLine::closing_shift() const {
    Vec3 shift{};
    for (int a = 0; a < 3; ++a) shift[a] = static_cast<double>(winding[a]) * box[a];
    return shift;
}

double DisclinationLine::length() const {
    double sum = 0.0;
    for (std::size_t t = 1; t < vertices.size(); ++t) sum += norm(sub(vertices[t], vertices[t - 1]));
    if (is_loop && !vertices.empty()) {
        sum += norm(sub(add(vertices.front(), closing_shift()), vertices.back()));
    }
    return sum;
}

double DisclinationLine::mean_curvature() const {
    if (curvatures.empty()) return 0.0;
    double sum = 0.0;
    for (double c : curvatures) sum += c;
    return sum / static_cast<double>(curvatures.size());
}

double DisclinationLine::mean_smooth_curvature() const {
    if (smooth_curvatures.empty()) return 0.0;
    double sum = 0.0;
    for (double c : smooth_curvatures) sum += c;
    return sum / static_cast<double>(smooth_curvatures.size());
}

void line_geometry(DisclinationLine& line) {
    frenet_geometry(line);
    smooth_geometry(line);
    profile_geometry(line);
}

namespace {

constexpr double kTiny = 1e-14;

Vec3 unit(const Vec3& v) {
    const double n = norm(v);
    return n < kTiny ? Vec3{0.0, 0.0, 0.0} : scaled(v, 1.0 / n);
}

}  // namespace

void frenet_geometry(DisclinationLine& line) {
    const std::vector<Vec3>& p = line.vertices;
    const std::size_t m = p.size();
    line.tangents.assign(m, Vec3{0.0, 0.0, 0.0});
    line.curvatures.assign(m, 0.0);
    line.torsions.assign(m, 0.0);
    if (m == 0) return;
    const bool closed = line.is_loop;
    if (m == 1 && !closed) {
        line.tangents[0] = {1.0, 0.0, 0.0};
        return;
    }

    // Differences at vertex i span from `before(i)` to `after(i)`: central inside; on an open
    // line forward at the first vertex and backward at the last; on a closed line round the
    // closing segment, whose far side is the other end shifted by the winding.
    const Vec3 shift = line.closing_shift();
    const auto after = [&](std::size_t i) {
        if (i + 1 < m) return p[i + 1];
        return closed ? add(p[0], shift) : p[m - 1];
    };
    const auto before = [&](std::size_t i) {
        if (i > 0) return p[i - 1];
        return closed ? sub(p[m - 1], shift) : p[0];
    };
    // The same neighbours for per-vertex quantities, which need no shift: index of the vertex
    // after and before i.
    const auto next = [&](std::size_t i) { return i + 1 < m ? i + 1 : (closed ? 0 : m - 1); };
    const auto prev = [&](std::size_t i) { return i > 0 ? i - 1 : (closed ? m - 1 : 0); };
    // An open line's first vertex takes the forward difference P1 - P0 rather than P1 - P0
    // spread over a missing neighbour; the same holds for the quantities differenced below.
    const auto ahead = [&](std::size_t i) { return !closed && i == 0 ? std::size_t{1} : next(i); };

    std::vector<Vec3>& t = line.tangents;
    std::vector<double> span(m);
    for (std::size_t i = 0; i < m; ++i) {
        const Vec3 d = (!closed && i == 0) ? sub(p[1], p[0]) : sub(after(i), before(i));
        span[i] = norm(d);
        t[i] = unit(d);
    }
    if (m == 2 && !closed) return;

    std::vector<Vec3> normal(m, Vec3{0.0, 0.0, 0.0}), binormal(m);
    for (std::size_t i = 0; i < m; ++i) {
        if (span[i] > kTiny) {
            const Vec3 v = scaled(sub(t[ahead(i)], t[prev(i)]), 1.0 / span[i]);
            line.curvatures[i] = norm(v);
            normal[i] = unit(v);
        }
    }
    for (std::size_t i = 0; i < m; ++i) binormal[i] = unit(cross(t[i], normal[i]));
    for (std::size_t i = 0; i < m; ++i) {
        if (span[i] > kTiny) {
            line.torsions[i] =
                -dot(scaled(sub(binormal[ahead(i)], binormal[prev(i)]), 1.0 / span[i]), normal[i]);
        }
    }
}

}  // namespace kestrane
