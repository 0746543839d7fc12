#include "mesher/delaunay.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

namespace kestrane {

namespace {

constexpr std::uint32_t kNone = UINT32_MAX;

struct WorkTriangle {
    std::uint32_t v[3];
    std::uint32_t nb[3];  // across edge k = (v[k], v[(k + 1) % 3]); kNone on the hull or a hole
    double cx, cy, r2;    // circumcentre and squared circumradius
    bool ccw;             // orient(v[0], v[1], v[2]) > 0
};

// While a cavity is replaced, the side of a surrounding triangle that faced it holds the
// number of its outline edge, counted down from kNone: above every triangle's number.
std::uint32_t outline_tag(std::size_t e) { return kNone - 1 - static_cast<std::uint32_t>(e); }

// c ? a : b for unsigned integers, by masks: the compiler would otherwise guess a branch,
// and these conditions are coin tosses.
template <class U>
U pick(bool c, U a, U b) {
    return b ^ ((a ^ b) & (U{0} - U{c}));
}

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

// No outline key: the pair (kNone, kNone) is never an edge, as points number fewer than kNone.
constexpr std::uint64_t kNoKey = UINT64_MAX;
// collect_outline scans its keys in whole blocks of this many.
constexpr std::size_t kKeyBlock = 16;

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
    std::size_t pair_by_keys();
    bool pair_by_sides(std::size_t& n);
    void remove_cavity();
    void join_outline(std::uint32_t ip);
    [[gnu::always_inline]] inline void link_spoke(std::uint32_t vertex, std::uint32_t triangle, std::uint32_t local);
    void mark(std::uint32_t t) {
        if (t >= stamp_.size()) stamp_.resize(std::max<std::size_t>(2 * stamp_.size(), t + 1), 0);
        stamp_[t] = current_;
    }
    bool marked(std::uint32_t t) const { return t < stamp_.size() && stamp_[t] == current_; }

    std::vector<Vec2> pts_;  // the points, then the super-triangle's corners
    CavitySearch search_;
    std::vector<WorkTriangle> tris_;
    std::vector<std::uint32_t> cavity_;   // found triangles, ascending
    std::vector<std::uint32_t> queue_;    // search for a conflicting triangle
    std::vector<std::uint32_t> grow_;     // cavity growth
    std::vector<OutlineEdge> outline_;
    std::vector<std::uint64_t> keys_;     // collect_outline's working space
    std::vector<std::uint32_t> refs_;     // outline edges as cavity position * 3 + local edge
    std::vector<std::uint32_t> where_;    // pair_by_sides: where each reference is listed
    // Whether outline edges are paired by their vertices. Pairing by sides gives the same
    // outline while every edge borders at most two triangles, joined across it; a cavity
    // whose outline meets a vertex more than twice, a side not joined back, a triangle left
    // out or a cavity found by scanning may break that, and from then on the keys decide.
    bool by_keys_ = false;
    // Per vertex, the new triangle whose edge to the inserted point waits for its partner
    // (triangle * 4 + local edge), valid while spoke_stamp_ holds the insertion's number.
    std::vector<std::uint32_t> spoke_;
    std::vector<std::uint32_t> spoke_stamp_;
    std::vector<std::uint32_t> spoke_closed_;  // == insertion_: the vertex's spoke was paired
    std::uint32_t insertion_ = 0;
    std::vector<std::uint32_t> stamp_;    // stamp_[t] == current_: t already looked at
    std::vector<std::uint32_t> cavity_pos_;  // a cavity triangle's position plus one, else 0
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
    double top_row = 0.0;
    bool finite = true;
    for (std::size_t i = 0; i < n; ++i) {
        const double r = std::floor((pts_[i].y - y_min) / row_height);
        // r is a whole number, so r - 2 floor(r / 2) is exactly its remainder by 2.
        const bool even = r - 2.0 * std::floor(0.5 * r) == 0.0;
        keys[i] = {r, even ? pts_[i].x : -pts_[i].x, static_cast<std::uint32_t>(i)};
        top_row = std::max(top_row, r);
        finite = finite && std::isfinite(r) && std::isfinite(keys[i].along);
    }
    const auto by_row_then_along = [](const SweepKey& a, const SweepKey& b) {
        if (a.row != b.row) return a.row < b.row;
        return a.along < b.along;
    };
    if (finite && top_row <= 4.0 * static_cast<double>(n)) {
        // Rows number about 1.5 sqrt(n): counted into place, in point order within a row,
        // then each row sorted along, ties by point; the order of a stable sort.
        const std::size_t rows = static_cast<std::size_t>(top_row) + 1;
        std::vector<std::size_t> start(rows + 1, 0);
        for (const SweepKey& k : keys) ++start[static_cast<std::size_t>(k.row) + 1];
        for (std::size_t r = 0; r < rows; ++r) start[r + 1] += start[r];
        std::vector<SweepKey> sorted(n);
        std::vector<std::size_t> next(start.begin(), start.end() - 1);
        for (const SweepKey& k : keys) sorted[next[static_cast<std::size_t>(k.row)]++] = k;
        for (std::size_t r = 0; r < rows; ++r) {
            std::sort(sorted.begin() + static_cast<std::ptrdiff_t>(start[r]),
                      sorted.begin() + static_cast<std::ptrdiff_t>(start[r + 1]),
                      [](const SweepKey& a, const SweepKey& b) {
                          return a.along < b.along || (a.along == b.along && a.point < b.point);
                      });
        }
        keys.swap(sorted);
    } else {
        std::stable_sort(keys.begin(), keys.end(), by_row_then_along);
    }

    const std::uint32_t s0 = static_cast<std::uint32_t>(n);
    pts_.push_back({cx - m, cy - m});
    pts_.push_back({cx + m, cy - m});
    pts_.push_back({cx, cy + m});
    tris_.reserve(2 * n + 8);
    WorkTriangle super{{s0, s0 + 1, s0 + 2}, {kNone, kNone, kNone}, 0, 0, 0, false};
    const Vec2 a = pts_[s0], b = pts_[s0 + 1], c = pts_[s0 + 2];
    const double o = orient(a, b, c);
    super.ccw = o > 0;
    set_circumcircle(super, a, b, c, o);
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
    if (search_ == CavitySearch::Scan || !find_by_walk(p)) {
        find_by_scan(p);
        by_keys_ = true;
    }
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
        // The first edge, from a starting edge that turns with the step (so the walk cannot
        // circle for ever), with p on its outer side; all three sides are worked out and the
        // step picked without a branch.
        const std::uint32_t k0 = static_cast<std::uint32_t>(step % 3);
        const std::uint32_t k1 = k0 + 1 - 3 * (k0 == 2);
        const std::uint32_t k2 = k1 + 1 - 3 * (k1 == 2);
        const double sides[3] = {orient(a, b, p), orient(b, c, p), orient(c, a, p)};
        const bool ccw = w.ccw;
        const auto beyond = [&](std::uint32_t k) {
            return static_cast<unsigned>((ccw & (sides[k] < 0)) | (!ccw & (sides[k] > 0)));
        };
        const unsigned out = beyond(k0) | beyond(k1) << 1 | beyond(k2) << 2;
        const unsigned first = static_cast<unsigned>(std::countr_zero(out | 8u));
        const std::uint32_t order[4] = {k0, k1, k2, 0};
        const std::uint32_t next = pick(first == 3, t, w.nb[order[first & 3]]);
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

    // Grow over adjacency; a triangle is looked at once. Every neighbour is stamped and
    // written at the queue's end, and the end moves past it only when it is new and in
    // conflict: the same queue as a test-then-push, without a branch to guess.
    ++current_;
    if (current_ == 0) {
        std::fill(stamp_.begin(), stamp_.end(), 0);
        current_ = 1;
    }
    if (stamp_.size() < tris_.size()) stamp_.resize(tris_.capacity(), 0);
    if (grow_.size() < tris_.size() + 3) grow_.resize(tris_.capacity() + 3);
    std::uint32_t* queue = grow_.data();
    std::uint32_t* stamp = stamp_.data();
    const std::uint32_t now = current_;
    std::size_t count = 1;
    queue[0] = seed;
    stamp[seed] = now;
    for (std::size_t head = 0; head < count; ++head) {
        for (std::uint32_t side : tris_[queue[head]].nb) {
            const std::uint32_t n = side == kNone ? seed : side;  // the seed is stamped: not fresh
            const bool fresh = stamp[n] != now;
            stamp[n] = now;
            queue[count] = n;
            count += static_cast<std::size_t>(fresh & in_circle(n, p));
        }
    }
    // Ascending: each (distinct) triangle goes to its rank, counted without a branch; a
    // large cavity, rare, is sorted the usual way.
    cavity_.resize(count);
    if (count <= 32) {
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t rank = 0;
            for (std::size_t j = 0; j < count; ++j) rank += queue[j] < queue[i];
            cavity_[rank] = queue[i];
        }
    } else {
        cavity_.assign(queue, queue + count);
        std::sort(cavity_.begin(), cavity_.end());
    }
    return true;
}

void Insertion::collect_outline() {
    if (cavity_pos_.size() < tris_.size()) cavity_pos_.resize(tris_.capacity(), 0);
    for (std::size_t c = 0; c < cavity_.size(); ++c) cavity_pos_[cavity_[c]] = static_cast<std::uint32_t>(c + 1);
    if (refs_.size() < 3 * cavity_.size()) {
        refs_.resize(3 * tris_.capacity());
        where_.resize(3 * tris_.capacity());
    }
    // An edge met twice is inside the cavity: the cavity's edges are listed in turn (by
    // position, then local edge), an edge whose partner is listed takes it off the list, the
    // last listed moving into its place. Only the outline is left, in an order that these
    // rules fix.
    std::size_t n = 0;
    if (by_keys_ || !pair_by_sides(n)) n = pair_by_keys();
    outline_.resize(n);
    for (std::size_t e = 0; e < n; ++e) {
        const std::uint32_t t = cavity_[refs_[e] / 3];
        const std::uint32_t k = refs_[e] % 3;
        const std::uint32_t u = tris_[t].v[k], v = tris_[t].v[k == 2 ? 0 : k + 1];
        outline_[e] = {u < v ? u : v, u < v ? v : u, t, tris_[t].nb[k], 3};
    }
    // Detach the surrounding triangles from the cavity; they are joined to the new
    // triangles once those exist.
    for (std::size_t i = 0; i < outline_.size(); ++i) {
        OutlineEdge& e = outline_[i];
        if (e.outside == kNone) continue;
        if (cavity_pos_[e.outside] != 0) {
            e.outside = kNone;
            by_keys_ = true;
            continue;
        }
        WorkTriangle& o = tris_[e.outside];
        const unsigned at = unsigned{o.nb[0] == e.from} | unsigned{o.nb[1] == e.from} << 1 |
                            unsigned{o.nb[2] == e.from} << 2;
        const std::uint32_t k = static_cast<std::uint32_t>(std::countr_zero(at | 8u));
        if (k == 3) {
            e.outside = kNone;
            by_keys_ = true;
            continue;
        }
        o.nb[k] = outline_tag(i);
        e.outside_local = k;
    }
    for (std::uint32_t t : cavity_) cavity_pos_[t] = 0;
}

// The partner of an edge is the listed edge with the same two vertices. The keys listed are
// distinct (a key is listed only when absent), so any key found equal is the one. Past the
// n keys listed, every key is kNoKey: the scan runs whole blocks, nearly always one, and
// picks the match without a branch per key.
std::size_t Insertion::pair_by_keys() {
    const std::size_t most = (3 * cavity_.size() / kKeyBlock + 2) * kKeyBlock;
    if (keys_.size() < most) keys_.resize(most, kNoKey);
    std::uint64_t* keys = keys_.data();
    std::uint32_t* refs = refs_.data();
    std::size_t n = 0;
    for (std::size_t c = 0; c < cavity_.size(); ++c) {
        const WorkTriangle& w = tris_[cavity_[c]];
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t u = w.v[k], v = w.v[k == 2 ? 0 : k + 1];
            const std::uint64_t lo = u < v ? u : v, hi = u < v ? v : u;
            const std::uint64_t key = (lo << 32) | hi;
            // At most one key matches: its position plus one, summed over the keys.
            std::size_t found = 0;
            std::size_t base = 0;
            do {
                for (std::size_t j = base; j < base + kKeyBlock; ++j) found += (keys[j] == key) * (j + 1);
                base += kKeyBlock;
            } while (base < n);
            if (found != 0) {
                --n;
                keys[found - 1] = keys[n];
                refs[found - 1] = refs[n];
                keys[n] = kNoKey;
            } else {
                keys[n] = key;
                refs[n] = static_cast<std::uint32_t>(3 * c + k);
                ++n;
            }
        }
    }
    std::fill(keys, keys + n, kNoKey);
    return n;
}

// The partner of an edge is the edge across it, when that triangle is in the cavity at an
// earlier position (so already listed). False, with by_keys_ set, when a side is not joined
// back: the caller pairs by keys instead.
bool Insertion::pair_by_sides(std::size_t& n) {
    std::uint32_t* refs = refs_.data();
    std::uint32_t* where = where_.data();
    n = 0;
    for (std::size_t c = 0; c < cavity_.size(); ++c) {
        const std::uint32_t t = cavity_[c];
        const WorkTriangle& w = tris_[t];
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t ref = static_cast<std::uint32_t>(3 * c + k);
            const std::uint32_t across = w.nb[k];
            const std::uint32_t at = across == kNone ? 0 : cavity_pos_[across];
            if (at - 1 == c) {  // a triangle across from itself
                by_keys_ = true;
                return false;
            }
            if (at == 0 || at - 1 > c) {
                refs[n] = ref;
                where[ref] = static_cast<std::uint32_t>(n);
                ++n;
                continue;
            }
            const std::uint32_t* back = tris_[across].nb;
            const unsigned sides = unsigned{back[0] == t} | unsigned{back[1] == t} << 1 | unsigned{back[2] == t} << 2;
            if (sides == 0 || (sides & (sides - 1)) != 0) {  // not exactly one side back
                by_keys_ = true;
                return false;
            }
            const std::uint32_t pos = where[3 * (at - 1) + static_cast<std::uint32_t>(std::countr_zero(sides))];
            --n;
            refs[pos] = refs[n];
            where[refs[pos]] = pos;
        }
    }
    return true;
}

void Insertion::remove_cavity() {
    for (std::size_t k = cavity_.size(); k-- > 0;) {
        const std::uint32_t slot = cavity_[k];
        const std::uint32_t last = static_cast<std::uint32_t>(tris_.size() - 1);
        if (slot != last) {
            tris_[slot] = tris_[last];
            // A side facing the cavity carries its outline edge, which follows the move. A
            // side of kNone, or one left facing a removed triangle when the cavity's links
            // did not hold, has no live neighbour to tell.
            const std::size_t count = tris_.size();
            const std::uint32_t first_tag = outline_tag(outline_.size() - 1);
            for (std::uint32_t side : tris_[slot].nb) {
                if (side >= first_tag && side != kNone) {
                    outline_[outline_tag(0) - side].outside = slot;
                } else if (side < count) {
                    for (std::uint32_t& back : tris_[side].nb) back = back == last ? slot : back;
                }
            }
        }
        tris_.pop_back();
    }
}

void Insertion::link_spoke(std::uint32_t vertex, std::uint32_t triangle, std::uint32_t local) {
    // A vertex's spoke is open until the vertex is met again, so the partner found is the
    // only one, whatever order the outline comes in. Without a partner, both writes below
    // put kNone on the new triangle's own side, which holds kNone already.
    const std::uint32_t here = 4 * triangle + local;
    const bool open = spoke_stamp_[vertex] == insertion_;
    const std::uint32_t other = pick(open, spoke_[vertex], here);
    tris_[here / 4].nb[here % 4] = pick(open, other / 4, kNone);
    tris_[other / 4].nb[other % 4] = pick(open, triangle, kNone);
    spoke_[vertex] = here;
    spoke_stamp_[vertex] = pick(open, std::uint32_t{0}, insertion_);
    // A vertex met a third time: the outline is not one loop.
    by_keys_ |= !open & (spoke_closed_[vertex] == insertion_);
    spoke_closed_[vertex] = pick(open, insertion_, spoke_closed_[vertex]);
}

void Insertion::join_outline(std::uint32_t ip) {
    if (spoke_.size() < pts_.size()) {
        spoke_.resize(pts_.size(), 0);
        spoke_stamp_.resize(pts_.size(), 0);
        spoke_closed_.resize(pts_.size(), 0);
    }
    if (++insertion_ == 0) {  // numbers wrapped round: start them afresh
        std::fill(spoke_stamp_.begin(), spoke_stamp_.end(), 0);
        std::fill(spoke_closed_.begin(), spoke_closed_.end(), 0);
        insertion_ = 1;
    }
    const Vec2 p = pts_[ip];
    for (const OutlineEdge& e : outline_) {
        const Vec2 a = pts_[e.a];
        const Vec2 b = pts_[e.b];
        const double area2 = orient(a, b, p);
        if (std::fabs(area2) < 1e-300) {
            if (e.outside != kNone) tris_[e.outside].nb[e.outside_local] = kNone;
            by_keys_ = true;
            continue;
        }
        const std::uint32_t t = static_cast<std::uint32_t>(tris_.size());
        WorkTriangle made{{e.a, e.b, ip}, {e.outside, kNone, kNone}, 0, 0, 0, area2 > 0};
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
