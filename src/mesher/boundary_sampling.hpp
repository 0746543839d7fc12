// Where the mesher puts its wall samples: close enough that no boundary arc exceeds a
// fraction of the local radius of curvature, closer still near features, and, with the
// sharp treatment, a fixed short edge on either side of each cusp.
#pragma once

#include <vector>

#include "core/interrupt.hpp"
#include "mesher/curve.hpp"

namespace kestrane {

struct SamplingOptions {
    double h_bulk;
    double h_min;
    double grade;
    double boundary_frac;
    double cusp_edge;
};

// Sampling stops, silently, once this many samples exist.
inline constexpr std::size_t kMaxWallSamples = 2'000'000;

// The parameter increment from u whose chord |r(u + delta) - r(u)| equals s, capped at s_max.
double chord_step(const Curve& curve, double u, double s, double s_max);

// The element size the features ask for at p: h_min growing at slope grade - 1 with the
// distance to the nearest feature point, clamped to [h_min, h_bulk]; h_bulk without features.
class FeatureSize {
public:
    FeatureSize(const Curve& curve, double h_bulk, double h_min, double grade);
    double operator()(Vec2 p) const;

private:
    std::vector<Vec2> points_;
    double h_bulk_, h_min_, grade_;
};

// The wall sample parameters, in order along the wall.
std::vector<double> sample_wall(const Curve& curve, const SamplingOptions& options, InterruptPoll& poll);

// True when the sharp cusp rule applies (a curve with cusps, and cusp_edge > 0).
bool uses_sharp_cusp_rule(const Curve& curve, double cusp_edge);

}  // namespace kestrane
