/*
 * Places the wall samples as curve parameters. sample_wall takes the sharp-cusp layout when the
 * curve reports a cusp count, has features and the cusp_edge chord maps to a positive parameter;
 * otherwise it walks the whole period. Both walks size each step as the smaller of the curvature
 * target and the FeatureSize value at the point, held above a floor, and turn that length into a
 * parameter step with chord_step. One FeatureSize, built per call from the feature points, serves
 * both walks, and both stop adding samples at kMaxWallSamples.
 */
#include "mesher/boundary_sampling.hpp"

#include <algorithm>
#include <cmath>

namespace kestrane {

namespace {

double chord(const Curve& curve, double u, double delta) { return distance(curve.point(u + delta), curve.point(u)); }

// A finite radius asks for arcs of boundary_frac times the radius; an infinite or NaN radius falls
// back to h_bulk.
double curvature_target(const Curve& curve, double u, const SamplingOptions& o) {
    const double radius = curve.curvature_radius(u);
    return std::isfinite(radius) ? radius * o.boundary_frac : o.h_bulk;
}

std::vector<double> sharp_cusp_samples(const Curve& curve, const SamplingOptions& o, const FeatureSize& fs,
                                       double g) {
    const double period = curve.period();
    const std::vector<double> features = curve.features();
    const double k = static_cast<double>(features.size());
    const double u0 = features[0];
    // Offsets are laid out from the first feature only, up to half the spacing period / k, and
    // reused for every feature, so each arc gets the same samples.
    const double half = period / (2.0 * k);

    // Offset 0 is the feature itself; g, the parameter of the cusp_edge chord, comes next when it
    // fits before the half-way point.
    std::vector<double> offsets{0.0};
    double o_now = 0.0;
    if (g < half) {
        offsets.push_back(g);
        o_now = g;
    }
    while (o_now < half && offsets.size() < kMaxWallSamples) {
        const double u = u0 + o_now;
        const double s = std::max(std::min(curvature_target(curve, u, o), fs(curve.point(u))), o.h_min);
        double delta = chord_step(curve, u, s, period / 16.0);
        const double m = half - o_now;
        // Near the half-way point, even out the last steps rather than leave a sliver.
        if (1e-12 < m && m < 2.5 * delta) delta = std::min(delta, m / std::max(std::round(m / delta), 1.0));
        // For m = 0.16 and delta = 0.1, round(1.6) = 2 shortens the step to 0.08, so two equal
        // steps reach the half-way point instead of 0.1 and 0.06.
        const double before = o_now;
        o_now += delta;
        // An offset at the half-way point would coincide with its own mirror, so offsets within
        // 1e-12 of it are not kept.
        if (o_now < half - 1e-12) offsets.push_back(o_now);
        if (!(o_now > before)) break;  // a step lost below the parameter's resolution
    }

    std::vector<double> params;
    // Each arc gets f + offset going forward, then the offsets mirrored back from f + period / k
    // in falling order, skipping offset 0, the next feature's own sample. With offsets {0, g, a}
    // an arc reads f, f + g, f + a, f + P/k - a, f + P/k - g.
    for (double f : features) {
        for (double off : offsets) {
            if (params.size() >= kMaxWallSamples) return params;
            params.push_back(f + off);
        }
        for (std::size_t k2 = offsets.size(); k2-- > 1;) {
            if (params.size() >= kMaxWallSamples) return params;
            params.push_back(f + period / k - offsets[k2]);
        }
    }
    return params;
}

std::vector<double> general_samples(const Curve& curve, const SamplingOptions& o, const FeatureSize& fs,
                                    InterruptPoll& poll) {
    const double period = curve.period();
    const double floor_size = o.h_min / 4.0;
    auto target = [&](double u) {
        return std::max(std::min(curvature_target(curve, u, o), fs(curve.point(u))), floor_size);
    };
    std::vector<double> params{0.0};
    double previous = target(0.0);
    double u = chord_step(curve, 0.0, previous, period / 16.0);
    while (u < period && params.size() < kMaxWallSamples) {
        params.push_back(u);
        // Grading: no step is longer than grade times the one before.
        const double length = std::min(target(u), o.grade * previous);
        previous = length;
        u += chord_step(curve, u, length, period / 16.0);
        if ((params.size() & 4095) == 0) poll.between_steps();
    }
    // Samples that closed back within floor_size of the start are dropped from the end, keeping at
    // least three.
    const Vec2 first = curve.point(params[0]);
    while (params.size() > 3 && distance(curve.point(params.back()), first) < floor_size) params.pop_back();
    return params;
}

}  // namespace

double chord_step(const Curve& curve, double u, double s, double s_max) {
    // The first guess is s over the speed at u, capped; a zero, negative or NaN guess returns
    // s_max.
    double delta = std::min(s / std::max(curve.speed(u), 1e-12), s_max);
    if (!(delta > 0.0)) return s_max;
    for (int k = 0; k < 40; ++k) {
        if (delta >= s_max || chord(curve, u, delta) >= s) break;
        delta = std::min(1.6 * delta, s_max);
    }
    // A chord no longer than s here means the cap was reached or s hit exactly, and that step is
    // returned.
    if (chord(curve, u, delta) <= s) return delta;
    // Otherwise bisect [0, delta] with lo kept short of s; the last of 60 midpoints is returned,
    // so its chord may lie a hair on either side of s.
    double lo = 0.0;
    double hi = delta;
    double mid = 0.5 * (lo + hi);
    for (int k = 0; k < 60; ++k) {
        mid = 0.5 * (lo + hi);
        if (chord(curve, u, mid) < s) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return mid;
}

FeatureSize::FeatureSize(const Curve& curve, double h_bulk, double h_min, double grade)
    : h_bulk_(h_bulk), h_min_(h_min), grade_(grade) {
    for (double f : curve.features()) points_.push_back(curve.point(f));
}

double FeatureSize::operator()(Vec2 p) const {
    if (points_.empty()) return h_bulk_;
    // With h_min 0.1 and grade 1.2, a feature 2 away gives 0.1 + 0.2 * 2 = 0.5 before clamping.
    double m = h_min_ + (grade_ - 1.0) * distance(p, points_[0]);
    for (std::size_t j = 1; j < points_.size(); ++j) m = std::min(m, h_min_ + (grade_ - 1.0) * distance(p, points_[j]));
    return std::clamp(m, h_min_, h_bulk_);
}

// The same test sample_wall uses to pick the sharp layout.
bool uses_sharp_cusp_rule(const Curve& curve, double cusp_edge) {
    return curve.cusp_count().has_value() && !curve.features().empty() && curve.parameter_for_chord(cusp_edge) > 0.0;
}

std::vector<double> sample_wall(const Curve& curve, const SamplingOptions& options, InterruptPoll& poll) {
    const FeatureSize fs(curve, options.h_bulk, options.h_min, options.grade);
    if (curve.cusp_count().has_value() && !curve.features().empty()) {
        const double g = curve.parameter_for_chord(options.cusp_edge);
        if (g > 0.0) return sharp_cusp_samples(curve, options, fs, g);
    }
    return general_samples(curve, options, fs, poll);
}

}  // namespace kestrane
