// Geometry of a line smoothed over the grid's zig-zag.
//
// The vertices of a traced line are edge midpoints, up to half a spacing off the curve they
// follow, so differences between neighbours see the staircase rather than the curve: a loop
// of radius 8 reads a curvature near 0.2 instead of 0.125. Three points of a circle give its
// curvature exactly however far apart they are, so spacing them by the radius of curvature
// itself lets the steps' offsets (of the order of the spacing) matter less and less as the
// radius grows, with no bias on a circle. The radius is not known beforehand: it is found by
// iterating from the widest span, each pass averaging the curvature over the span it used.
// Starting wide and narrowing keeps the zig-zag out of the first estimates; starting narrow
// let a noisy first estimate keep its own span narrow, and the noise with it.
#include <algorithm>
#include <cmath>

#include "geo/disclination_line.hpp"

namespace kestrane {

namespace {

constexpr double kTiny = 1e-14;
constexpr int kPasses = 2;

Vec3 unit(const Vec3& v) {
    const double n = norm(v);
    return n < kTiny ? Vec3{0.0, 0.0, 0.0} : scaled(v, 1.0 / n);
}

// The line as a polyline parametrised by arc length s, in [0, L]; a closed line continues
// periodically, each period shifted by the line's winding.
class Polyline {
public:
    explicit Polyline(const DisclinationLine& line) : closed_(line.is_loop), shift_(line.closing_shift()) {
        q_ = line.vertices;
        if (closed_) q_.push_back(add(line.vertices.front(), shift_));
        s_.assign(q_.size(), 0.0);
        integral_.assign(q_.size(), Vec3{0.0, 0.0, 0.0});
        for (std::size_t j = 1; j < q_.size(); ++j) {
            const double len = norm(sub(q_[j], q_[j - 1]));
            s_[j] = s_[j - 1] + len;
            integral_[j] = add(integral_[j - 1], scaled(add(q_[j - 1], q_[j]), 0.5 * len));
        }
        length_ = s_.back();
    }

    double length() const { return length_; }
    bool closed() const { return closed_; }
    std::size_t segments() const { return q_.size() - 1; }
    double at_vertex(std::size_t i) const { return s_[i]; }

    // The polyline averaged over [t - w, t + w]; on an open line the window narrows towards
    // the ends so that it stays centred on t, down to the end point itself.
    Vec3 smoothed(double t, double w) const {
        if (!closed_) {
            t = std::clamp(t, 0.0, length_);
            w = std::min({w, t, length_ - t});
            if (w < kTiny) return point(t);
        }
        return scaled(sub(primitive(t + w), primitive(t - w)), 0.5 / w);
    }

private:
    // The segment holding arc length r: the last j with s_[j] <= r, within 0 .. segments - 1.
    // Lookups come in runs near each other, so the search gallops out from the previous one
    // before bisecting; on a line of many vertices this is most of the smoothing's cost.
    std::size_t segment_of(double r) const {
        const std::size_t last = q_.size() - 2;
        std::size_t lo = std::min(cursor_, last), hi = lo;
        if (s_[lo] <= r) {
            for (std::size_t step = 1;; step *= 2) {
                hi = lo + step;
                if (hi > last || s_[hi] > r) break;
                lo = hi;
            }
            hi = std::min(hi, last + 1);
        } else {
            for (std::size_t step = 1;; step *= 2) {
                lo = hi > step ? hi - step : 0;
                if (lo == 0 || s_[lo] <= r) break;
                hi = lo;
            }
        }
        const auto it = std::upper_bound(s_.begin() + static_cast<std::ptrdiff_t>(lo),
                                         s_.begin() + static_cast<std::ptrdiff_t>(hi), r);
        const auto j = static_cast<std::size_t>(std::max<std::ptrdiff_t>(it - s_.begin() - 1, 0));
        cursor_ = std::min(j, last);
        return cursor_;
    }

    Vec3 point(double r) const {
        const std::size_t j = segment_of(r);
        const double len = s_[j + 1] - s_[j];
        if (len < kTiny) return q_[j];
        return add(q_[j], scaled(sub(q_[j + 1], q_[j]), (r - s_[j]) / len));
    }

    // Integral of the position from 0 to r, for r in [0, L].
    Vec3 within(double r) const {
        const std::size_t j = segment_of(r);
        const double len = s_[j + 1] - s_[j], d = r - s_[j];
        Vec3 out = add(integral_[j], scaled(q_[j], d));
        if (len >= kTiny) out = add(out, scaled(sub(q_[j + 1], q_[j]), 0.5 * d * d / len));
        return out;
    }

    // Integral of the position from 0 to t for any t: each period k further on adds the
    // period's integral and k shifts.
    Vec3 primitive(double t) const {
        if (!closed_) return within(std::clamp(t, 0.0, length_));
        const double k = std::floor(t / length_);
        const double r = std::clamp(t - k * length_, 0.0, length_);
        Vec3 out = add(within(r), scaled(integral_.back(), k));
        return add(out, scaled(shift_, 0.5 * k * (k - 1.0) * length_ + k * r));
    }

    bool closed_;
    Vec3 shift_;
    std::vector<Vec3> q_;  // the vertices, and the first one shifted after them when closed
    std::vector<double> s_;
    std::vector<Vec3> integral_;
    double length_ = 0.0;
    mutable std::size_t cursor_ = 0;  // where the last lookup ended
};

struct Circle {
    double curvature = 0.0;
    Vec3 binormal{};  // zero when the three points are in a line
    Vec3 centre{};
};

// The circle through a, b, c (in that order along the curve).
Circle circle_through(const Vec3& a, const Vec3& b, const Vec3& c) {
    const Vec3 u = sub(a, b), v = sub(c, b);
    const Vec3 n = cross(u, v);
    const double nn = dot(n, n), lu = norm(u), lv = norm(v), lw = norm(sub(c, a));
    Circle out;
    if (!(nn > 1e-18 * dot(u, u) * dot(v, v)) || lw < kTiny) return out;
    out.curvature = 2.0 * std::sqrt(nn) / (lu * lv * lw);
    // Ordered along the curve, (b - a) x (c - b) points along the Frenet binormal.
    out.binormal = unit(cross(sub(b, a), v));
    out.centre = add(b, scaled(cross(sub(scaled(v, dot(u, u)), scaled(u, dot(v, v))), n), 0.5 / nn));
    return out;
}

struct Local {
    Vec3 tangent{};
    double curvature = 0.0;
    double torsion = 0.0;
};

// Where the three points for arc length s are centred: on an open line they move inwards as
// a whole near the ends rather than shrink.
double centre_of(const Polyline& line, double s, double h) {
    if (line.closed()) return s;
    const double half = 0.5 * line.length();
    return std::clamp(s, std::min(h, half), std::max(line.length() - h, half));
}

double local_curvature(const Polyline& line, double s, double h, double w) {
    const double mid = centre_of(line, s, h);
    return circle_through(line.smoothed(mid - h, w), line.smoothed(mid, w), line.smoothed(mid + h, w))
        .curvature;
}

// The geometry at arc length s from the smoothed points h either side.
Local local_geometry(const Polyline& line, double s, double h, double w) {
    const double mid = centre_of(line, s, h);
    const Vec3 a = line.smoothed(mid - h, w), b = line.smoothed(mid, w), c = line.smoothed(mid + h, w);
    const Circle circle = circle_through(a, b, c);
    Local out;
    const Vec3 chord = unit(sub(c, a));
    out.tangent = chord;
    if (mid != s && circle.curvature > 0.0) {
        // The circle's own tangent where the vertex is, pointing the way the line runs.
        const Vec3 t = unit(cross(circle.binormal, sub(line.smoothed(s, w), circle.centre)));
        out.tangent = dot(t, chord) < 0.0 ? scaled(t, -1.0) : t;
    }
    out.curvature = circle.curvature;
    if (circle.curvature == 0.0) return out;

    // The binormals of the halves before and after mid, and the turn between them about the
    // tangent, over the arc that separates the halves.
    const Vec3 before = line.smoothed(mid - 0.5 * h, w), after = line.smoothed(mid + 0.5 * h, w);
    const Vec3 b1 = circle_through(a, before, b).binormal, b2 = circle_through(b, after, c).binormal;
    // Binormals more than a quarter turn apart mean that the curve bends back on itself
    // (an inflection, or the staircase showing through), where torsion says nothing.
    if (norm(b1) == 0.0 || norm(b2) == 0.0 || dot(b1, b2) <= 0.0) return out;
    const double turn = std::atan2(dot(chord, cross(b1, b2)), dot(b1, b2));
    const double span = norm(sub(after, before));
    const double half = 0.5 * circle.curvature * span;
    const double arc = half < 1.0 ? 2.0 * std::asin(half) / circle.curvature : span;
    if (arc > kTiny) out.torsion = turn / arc;
    return out;
}

// Means of values given at the vertices over arc-length windows round each vertex, from
// prefix sums: long straight lines take windows of a quarter of their length.
class WindowMeans {
public:
    WindowMeans(const Polyline& line, std::size_t m, const std::vector<double>& values)
        : closed_(line.closed()), length_(line.length()), s_(m), prefix_(m + 1, 0.0) {
        for (std::size_t i = 0; i < m; ++i) {
            s_[i] = line.at_vertex(i);
            prefix_[i + 1] = prefix_[i] + values[i];
        }
    }

    // Mean over the vertices within arc length h of s (h at most half a closed line).
    double mean(double s, double h) const {
        double sum = 0.0, count = 0.0;
        const auto take = [&](double a, double b) {
            const auto lo = std::lower_bound(s_.begin(), s_.end(), a) - s_.begin();
            const auto hi = std::upper_bound(s_.begin(), s_.end(), b) - s_.begin();
            if (hi > lo) {
                sum += prefix_[static_cast<std::size_t>(hi)] - prefix_[static_cast<std::size_t>(lo)];
                count += static_cast<double>(hi - lo);
            }
        };
        const double a = s - h, b = s + h;
        if (closed_ && a < 0.0) {
            take(a + length_, length_);
            take(0.0, b);
        } else if (closed_ && b >= length_) {
            take(a, length_);
            take(0.0, b - length_);
        } else {
            take(a, b);
        }
        return count > 0.0 ? sum / count : 0.0;
    }

private:
    bool closed_;
    double length_;
    std::vector<double> s_;
    std::vector<double> prefix_;
};

}  // namespace

void smooth_geometry(DisclinationLine& line) {
    const std::size_t m = line.vertices.size();
    line.smooth_tangents.assign(m, Vec3{0.0, 0.0, 0.0});
    line.smooth_curvatures.assign(m, 0.0);
    line.smooth_torsions.assign(m, 0.0);
    if (m == 0) return;
    const Polyline poly(line);
    const double length = poly.length();
    if (!std::isfinite(length)) {
        const double nan = std::nan("");
        line.smooth_tangents.assign(m, Vec3{nan, nan, nan});
        line.smooth_curvatures.assign(m, nan);
        line.smooth_torsions.assign(m, nan);
        return;
    }
    if (poly.segments() == 0 || length < kTiny) {
        // No extent to read a direction from: what the unsmoothed geometry gives.
        line.smooth_tangents = line.tangents.size() == m ? line.tangents : line.smooth_tangents;
        return;
    }
    const double grain = length / static_cast<double>(poly.segments());
    const double widest = line.is_loop ? 0.25 * length : 0.5 * length;
    const double narrowest = std::min(2.0 * grain, widest);

    std::vector<double> h(m, widest), curvature(m);
    for (int pass = 0; pass < kPasses; ++pass) {
        for (std::size_t i = 0; i < m; ++i) {
            curvature[i] = local_curvature(poly, poly.at_vertex(i), h[i], grain);
        }
        const WindowMeans means(poly, m, curvature);
        for (std::size_t i = 0; i < m; ++i) {
            const double mean = means.mean(poly.at_vertex(i), h[i]);
            h[i] = mean * widest > 1.0 ? std::max(1.0 / mean, narrowest) : widest;
        }
    }
    for (std::size_t i = 0; i < m; ++i) {
        const Local g = local_geometry(poly, poly.at_vertex(i), h[i], grain);
        line.smooth_tangents[i] = g.tangent;
        line.smooth_curvatures[i] = g.curvature;
        line.smooth_torsions[i] = g.torsion;
    }
}

}  // namespace kestrane
