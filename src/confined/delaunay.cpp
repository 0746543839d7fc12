#include "confined/delaunay.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kestrane {

namespace {

constexpr std::uint32_t kNone = UINT32_MAX;

struct WorkTriangle {
    std::uint32_t v[3];
    std::uint32_t nb[3];  // across edge k = (v[k], v[(k + 1) % 3]); kNone on the hull or a hole
    double cx, cy, r2;    // circumcentre and squared circumradius
};

double orient(Vec2 a, Vec2 b, Vec2 c) { return cross(b - a, c - a); }

// The circumcentre and squared circumradius of (a, b, c), from the edge vectors at a;
// `twice_area` is orient(a, b, c), not zero.
void set_circumcircle(WorkTriangle& w, Vec2 a, Vec2 b, Vec2 c, double twice_area) {
    const double bx = b.x - a.x, by = b.y - a.y, qx = c.x - a.x, qy = c.y - a.y;
    const double d = 2.0 * twice_area;
    const double b2 = bx * bx + by * by, c2 = qx * qx + qy * qy;
    const double ux = (qy * b2 - by * c2) / d, uy = (bx * c2 - qx * b2) / d;
    w.cx = a.x + ux;
    w.cy = a.y + uy;
    w.r2 = ux * ux + uy * uy;
}

// An outline edge of the cavity: its vertices (sorted), the cavity triangle it came from
// and the triangle across it, with that triangle's local edge pointing back.
struct OutlineEdge {
    std::uint32_t a, b;
    std::uint32_t from;
    std::uint32_t outside;
    std::uint32_t outside_local;
};

// A new triangle's edge to the inserted point, waiting for the new triangle across it.
struct OpenSpoke {
    std::uint32_t vertex;
    std::uint32_t triangle;
    std::uint32_t local;
};

class Insertion {
public:
    Insertion(const std::vector<Vec2>& points, CavitySearch search) : pts_(points), search_(search) {}

    void run(InterruptPoll& poll);
    std::vector<Triangle> triangles() const;

private:
    bool in_circle(std::uint32_t t, Vec2 p) const {
        const WorkTriangle& w = tris_[t];
        const double dx = p.x - w.cx;
        const double dy = p.y - w.cy;
        return w.r2 > dx * dx + dy * dy;
    }
    void insert(std::uint32_t ip);
    void find_by_scan(Vec2 p);
    bool find_by_walk(Vec2 p);
    std::uint32_t locate(Vec2 p) const;
    void collect_outline();
    void remove_cavity();
    void join_outline(std::uint32_t ip);
    void link_spoke(std::uint32_t vertex, std::uint32_t triangle, std::uint32_t local);
    void mark(std::uint32_t t) {
        if (t >= stamp_.size()) stamp_.resize(std::max<std::size_t>(2 * stamp_.size(), t + 1), 0);
        stamp_[t] = current_;
    }
    bool marked(std::uint32_t t) const { return t < stamp_.size() && stamp_[t] == current_; }

    std::vector<Vec2> pts_;  // the points, then the super-triangle's corners
    CavitySearch search_;
    std::vector<WorkTriangle> tris_;
    std::vector<std::uint32_t> cavity_;   // found triangles, ascending
    std::vector<std::uint32_t> queue_;    // cavity growth
    std::vector<OutlineEdge> outline_;
    std::vector<OpenSpoke> spokes_;       // the first open_spokes_ wait for their partner
    std::size_t open_spokes_ = 0;
    std::vector<std::uint32_t> stamp_;    // stamp_[t] == current_: t already looked at
    std::vector<std::uint8_t> in_cavity_;
    std::uint32_t current_ = 0;
};

void Insertion::run(InterruptPoll& poll) {
    const std::size_t n = pts_.size();
    if (n < 3) return;
    if (n > UINT32_MAX / 4) throw std::length_error("too many points to triangulate");
    double x_min = pts_[0].x, x_max = pts_[0].x, y_min = pts_[0].y, y_max = pts_[0].y;
    for (const Vec2& p : pts_) {
        x_min = std::min(x_min, p.x);
        x_max = std::max(x_max, p.x);
        y_min = std::min(y_min, p.y);
        y_max = std::max(y_max, p.y);
    }
    const double span = std::max({x_max - x_min, y_max - y_min, 1e-12});
    const double m = 20.0 * span;
    const double cx = 0.5 * (x_min + x_max);
    const double cy = 0.5 * (y_min + y_max);
    // A point set too wide for a finite super-triangle has no triangulation in doubles.
    if (!std::isfinite(m) || !std::isfinite(cx) || !std::isfinite(cy)) return;

    // Serpentine order: rows bottom to top, even rows left to right, odd rows right to left.
    // Each point's key is worked out once: its row, and its x negated on odd rows, so that
    // ascending keys are the serpentine order (a > b exactly when -a < -b).
    const double row_height = std::max(span / std::max(std::sqrt(static_cast<double>(n)), 1.0) / 1.5, 1e-9);
    struct SweepKey {
        double row;
        double along;
        std::uint32_t point;
    };
    std::vector<SweepKey> keys(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double r = std::floor((pts_[i].y - y_min) / row_height);
        const bool even = std::fmod(r, 2.0) == 0.0;
        keys[i] = {r, even ? pts_[i].x : -pts_[i].x, static_cast<std::uint32_t>(i)};
    }
    std::stable_sort(keys.begin(), keys.end(), [](const SweepKey& a, const SweepKey& b) {
        if (a.row != b.row) return a.row < b.row;
        return a.along < b.along;
    });

    const std::uint32_t s0 = static_cast<std::uint32_t>(n);
    pts_.push_back({cx - m, cy - m});
    pts_.push_back({cx + m, cy - m});
    pts_.push_back({cx, cy + m});
    tris_.reserve(2 * n + 8);
    WorkTriangle super{{s0, s0 + 1, s0 + 2}, {kNone, kNone, kNone}, 0, 0, 0};
    const Vec2 a = pts_[s0], b = pts_[s0 + 1], c = pts_[s0 + 2];
    set_circumcircle(super, a, b, c, orient(a, b, c));
    tris_.push_back(super);
    for (std::size_t k = 0; k < n; ++k) {
        insert(keys[k].point);
        if ((k & 1023) == 1023) poll.between_steps();
    }
}

void Insertion::insert(std::uint32_t ip) {
    const Vec2 p = pts_[ip];
    ++current_;
    if (current_ == 0) {  // stamps wrapped round: start them afresh
        std::fill(stamp_.begin(), stamp_.end(), 0);
        current_ = 1;
    }
    cavity_.clear();
    if (search_ == CavitySearch::Scan || !find_by_walk(p)) find_by_scan(p);
    if (cavity_.empty()) return;
    collect_outline();
    remove_cavity();
    join_outline(ip);
}

void Insertion::find_by_scan(Vec2 p) {
    cavity_.clear();
    for (std::uint32_t t = 0; t < tris_.size(); ++t) {
        if (in_circle(t, p)) cavity_.push_back(t);
    }
}

std::uint32_t Insertion::locate(Vec2 p) const {
    std::uint32_t t = static_cast<std::uint32_t>(tris_.size() - 1);
    const std::size_t max_steps = tris_.size() + 3;
    for (std::size_t step = 0; step < max_steps; ++step) {
        const WorkTriangle& w = tris_[t];
        const Vec2 a = pts_[w.v[0]], b = pts_[w.v[1]], c = pts_[w.v[2]];
        const double o = orient(a, b, c);
        std::uint32_t next = t;
        // Starting edge turns with the step so the walk cannot circle for ever.
        for (std::uint32_t j = 0; j < 3; ++j) {
            const std::uint32_t k = static_cast<std::uint32_t>((step + j) % 3);
            const double side = orient(pts_[w.v[k]], pts_[w.v[(k + 1) % 3]], p);
            if (o > 0 ? side < 0 : side > 0) {
                next = w.nb[k];
                break;
            }
        }
        if (next == kNone) return kNone;
        if (next == t) return t;
        t = next;
    }
    return kNone;
}

bool Insertion::find_by_walk(Vec2 p) {
    const std::uint32_t start = locate(p);
    if (start == kNone) return false;
    // The triangle holding p has p inside its circumcircle; when rounding says otherwise,
    // a conflicting triangle is still one or two steps away.
    std::uint32_t seed = kNone;
    queue_.clear();
    queue_.push_back(start);
    mark(start);
    for (std::size_t head = 0, depth_end = 1, depth = 0; head < queue_.size() && seed == kNone; ++head) {
        if (head == depth_end) {
            if (++depth > 2) break;
            depth_end = queue_.size();
        }
        const std::uint32_t t = queue_[head];
        if (in_circle(t, p)) {
            seed = t;
            break;
        }
        for (std::uint32_t n : tris_[t].nb) {
            if (n != kNone && !marked(n)) {
                mark(n);
                queue_.push_back(n);
            }
        }
    }
    if (seed == kNone) return false;

    // Grow over adjacency; a triangle is looked at once.
    ++current_;
    if (current_ == 0) {
        std::fill(stamp_.begin(), stamp_.end(), 0);
        current_ = 1;
    }
    queue_.clear();
    queue_.push_back(seed);
    mark(seed);
    for (std::size_t head = 0; head < queue_.size(); ++head) {
        const std::uint32_t t = queue_[head];
        cavity_.push_back(t);
        for (std::uint32_t n : tris_[t].nb) {
            if (n != kNone && !marked(n)) {
                mark(n);
                if (in_circle(n, p)) queue_.push_back(n);
            }
        }
    }
    std::sort(cavity_.begin(), cavity_.end());
    return true;
}

void Insertion::collect_outline() {
    outline_.clear();
    if (in_cavity_.size() < tris_.size()) in_cavity_.resize(tris_.capacity(), 0);
    for (std::uint32_t t : cavity_) in_cavity_[t] = 1;
    for (std::uint32_t t : cavity_) {
        const WorkTriangle& w = tris_[t];
        for (std::uint32_t k = 0; k < 3; ++k) {
            std::uint32_t a = w.v[k], b = w.v[(k + 1) % 3];
            if (a > b) std::swap(a, b);
            auto same = std::find_if(outline_.begin(), outline_.end(),
                                     [&](const OutlineEdge& e) { return e.a == a && e.b == b; });
            if (same != outline_.end()) {
                *same = outline_.back();
                outline_.pop_back();
            } else {
                outline_.push_back({a, b, t, w.nb[k], 3});
            }
        }
    }
    // Detach the surrounding triangles from the cavity; they are joined to the new
    // triangles once those exist.
    for (OutlineEdge& e : outline_) {
        if (e.outside == kNone) continue;
        if (in_cavity_[e.outside]) {
            e.outside = kNone;
            continue;
        }
        WorkTriangle& o = tris_[e.outside];
        for (std::uint32_t k = 0; k < 3; ++k) {
            if (o.nb[k] == e.from) {
                o.nb[k] = kNone;
                e.outside_local = k;
                break;
            }
        }
        if (e.outside_local == 3) e.outside = kNone;
    }
    for (std::uint32_t t : cavity_) in_cavity_[t] = 0;
}

void Insertion::remove_cavity() {
    for (std::size_t k = cavity_.size(); k-- > 0;) {
        const std::uint32_t slot = cavity_[k];
        const std::uint32_t last = static_cast<std::uint32_t>(tris_.size() - 1);
        if (slot != last) {
            tris_[slot] = tris_[last];
            for (std::uint32_t n : tris_[slot].nb) {
                if (n == kNone) continue;
                for (std::uint32_t& back : tris_[n].nb) {
                    if (back == last) back = slot;
                }
            }
            for (OutlineEdge& e : outline_) {
                if (e.outside == last) e.outside = slot;
            }
        }
        tris_.pop_back();
    }
}

void Insertion::link_spoke(std::uint32_t vertex, std::uint32_t triangle, std::uint32_t local) {
    OpenSpoke* open = spokes_.data();
    for (std::size_t k = 0; k < open_spokes_; ++k) {
        if (open[k].vertex == vertex) {
            tris_[triangle].nb[local] = open[k].triangle;
            tris_[open[k].triangle].nb[open[k].local] = triangle;
            open[k] = open[--open_spokes_];
            return;
        }
    }
    open[open_spokes_++] = {vertex, triangle, local};
}

void Insertion::join_outline(std::uint32_t ip) {
    // Each outline edge opens at most two spokes; room for them all is made once.
    if (spokes_.size() < 2 * outline_.size()) spokes_.resize(2 * outline_.size());
    open_spokes_ = 0;
    const Vec2 p = pts_[ip];
    for (const OutlineEdge& e : outline_) {
        const Vec2 a = pts_[e.a];
        const Vec2 b = pts_[e.b];
        const double area2 = orient(a, b, p);
        if (std::fabs(area2) < 1e-300) continue;
        const std::uint32_t t = static_cast<std::uint32_t>(tris_.size());
        WorkTriangle made{{e.a, e.b, ip}, {e.outside, kNone, kNone}, 0, 0, 0};
        set_circumcircle(made, a, b, p, area2);
        tris_.push_back(made);
        if (e.outside != kNone) tris_[e.outside].nb[e.outside_local] = t;
        link_spoke(e.b, t, 1);  // edge (b, p)
        link_spoke(e.a, t, 2);  // edge (p, a)
    }
}

std::vector<Triangle> Insertion::triangles() const {
    std::vector<Triangle> out;
    out.reserve(tris_.size());
    for (const WorkTriangle& w : tris_) out.push_back({w.v[0], w.v[1], w.v[2]});
    return out;
}

}  // namespace

std::vector<Triangle> bowyer_watson(const std::vector<Vec2>& points, CavitySearch search, InterruptPoll& poll) {
    Insertion insertion(points, search);
    insertion.run(poll);
    return insertion.triangles();
}

std::vector<Triangle> triangulate_inside(const std::vector<Vec2>& points, const Outline& outline,
                                         CavitySearch search, InterruptPoll& poll) {
    const std::size_t n = points.size();
    std::vector<Triangle> out;
    for (const Triangle& t : bowyer_watson(points, search, poll)) {
        if (t[0] >= n || t[1] >= n || t[2] >= n) continue;
        const Vec2 p0 = points[t[0]], p1 = points[t[1]], p2 = points[t[2]];
        const Vec2 centroid{(p0.x + p1.x + p2.x) / 3.0, (p0.y + p1.y + p2.y) / 3.0};
        if (!outline.contains(centroid)) continue;
        out.push_back(cross(p1 - p0, p2 - p0) < 0.0 ? Triangle{t[0], t[2], t[1]} : t);
    }
    return out;
}

}  // namespace kestrane
