#include "geo/disclination_line.hpp"

#include <cmath>
#include <deque>
#include <unordered_map>
#include <utility>

namespace kestrane {

std::string charge_text(DisclinationCharge charge) {
    switch (charge) {
        case DisclinationCharge::half_plus: return "half_plus";
        case DisclinationCharge::half_minus: return "half_minus";
        case DisclinationCharge::anti: return "anti";
    }
    return "half_plus";
}

double DisclinationLine::length() const {
    double sum = 0.0;
    for (std::size_t t = 1; t < vertices.size(); ++t) {
        const Vec3& a = vertices[t - 1];
        const Vec3& b = vertices[t];
        sum += std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) +
                         (b[2] - a[2]) * (b[2] - a[2]));
    }
    return sum;
}

double DisclinationLine::mean_curvature() const {
    if (curvatures.empty()) return 0.0;
    double sum = 0.0;
    for (double c : curvatures) sum += c;
    return sum / static_cast<double>(curvatures.size());
}

namespace {

constexpr double kTiny = 1e-14;

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double norm(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 scaled(const Vec3& v, double s) { return {v[0] * s, v[1] * s, v[2] * s}; }
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 unit(const Vec3& v) {
    const double n = norm(v);
    return n < kTiny ? Vec3{0.0, 0.0, 0.0} : scaled(v, 1.0 / n);
}

struct Entry {
    std::uint64_t neighbour;
    std::size_t point;
};

}  // namespace

void frenet_geometry(DisclinationLine& line) {
    const std::vector<Vec3>& p = line.vertices;
    const std::size_t m = p.size();
    line.tangents.assign(m, Vec3{0.0, 0.0, 0.0});
    line.curvatures.assign(m, 0.0);
    line.torsions.assign(m, 0.0);
    if (m == 0) return;
    if (m == 1) {
        line.tangents[0] = {1.0, 0.0, 0.0};
        return;
    }
    const auto next = [m](std::size_t i) { return i + 1 < m ? i + 1 : m - 1; };
    // Index pair of the difference used at vertex i: forward at 0, central inside, backward
    // at the end.
    const auto ahead = [&](std::size_t i) { return i == 0 ? std::size_t{1} : next(i); };
    const auto behind = [](std::size_t i) { return i == 0 ? std::size_t{0} : i - 1; };
    std::vector<Vec3>& t = line.tangents;
    for (std::size_t i = 0; i < m; ++i) t[i] = unit(sub(p[ahead(i)], p[behind(i)]));
    if (m == 2) return;

    std::vector<Vec3> normal(m, Vec3{0.0, 0.0, 0.0}), binormal(m);
    for (std::size_t i = 0; i < m; ++i) {
        const double d = norm(sub(p[ahead(i)], p[behind(i)]));
        if (d > kTiny) {
            const Vec3 v = scaled(sub(t[ahead(i)], t[behind(i)]), 1.0 / d);
            line.curvatures[i] = norm(v);
            normal[i] = unit(v);
        }
    }
    for (std::size_t i = 0; i < m; ++i) binormal[i] = unit(cross(t[i], normal[i]));
    for (std::size_t i = 0; i < m; ++i) {
        const double d = norm(sub(p[ahead(i)], p[behind(i)]));
        if (d > kTiny) {
            line.torsions[i] = -dot(scaled(sub(binormal[ahead(i)], binormal[behind(i)]), 1.0 / d),
                                    normal[i]);
        }
    }
}

std::vector<DisclinationLine> build_lines(const std::vector<DisclinationPoint>& points) {
    // Adjacency in insertion order; vertices remembered in the order they first appear.
    std::unordered_map<std::uint64_t, std::vector<Entry>> adjacency;
    std::vector<std::uint64_t> order;
    const auto link = [&](std::uint64_t from, std::uint64_t to, std::size_t p) {
        auto [it, inserted] = adjacency.try_emplace(from);
        if (inserted) order.push_back(from);
        it->second.push_back({to, p});
    };
    for (std::size_t p = 0; p < points.size(); ++p) {
        link(points[p].a, points[p].b, p);
        link(points[p].b, points[p].a, p);
    }

    std::vector<DisclinationLine> lines;
    std::unordered_map<std::uint64_t, bool> visited;
    for (std::uint64_t root : order) {
        if (visited[root]) continue;
        // Breadth-first search over the component.
        std::vector<std::uint64_t> component;
        std::size_t first_point = points.size();
        std::deque<std::uint64_t> queue{root};
        visited[root] = true;
        while (!queue.empty()) {
            const std::uint64_t v = queue.front();
            queue.pop_front();
            component.push_back(v);
            for (const Entry& e : adjacency.at(v)) {
                first_point = std::min(first_point, e.point);
                if (!visited[e.neighbour]) {
                    visited[e.neighbour] = true;
                    queue.push_back(e.neighbour);
                }
            }
        }
        std::uint64_t start = component.front();
        for (std::uint64_t v : component) {
            if (adjacency.at(v).size() == 1) {
                start = v;
                break;
            }
        }
        // Walk to the first neighbour not yet on the path until there is none.
        std::vector<std::uint64_t> path{start};
        std::unordered_map<std::uint64_t, bool> on_path{{start, true}};
        for (;;) {
            const std::vector<Entry>& list = adjacency.at(path.back());
            const Entry* step = nullptr;
            for (const Entry& e : list) {
                if (!on_path[e.neighbour]) {
                    step = &e;
                    break;
                }
            }
            if (step == nullptr) break;
            on_path[step->neighbour] = true;
            path.push_back(step->neighbour);
        }

        DisclinationLine line;
        line.charge = points[first_point].charge;
        const std::vector<Entry>& last = adjacency.at(path.back());
        line.is_loop = false;
        if (path.size() > 2) {
            for (const Entry& e : last) line.is_loop = line.is_loop || e.neighbour == path.front();
        }
        for (std::size_t t = 0; t + 1 < path.size(); ++t) {
            for (const Entry& e : adjacency.at(path[t])) {
                if (e.neighbour == path[t + 1]) {
                    line.vertices.push_back(points[e.point].position);
                    break;
                }
            }
        }
        line.vertices.push_back(points[last.front().point].position);
        frenet_geometry(line);
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace kestrane
