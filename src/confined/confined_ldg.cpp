/*
 * Sets up the Q-tensor solver on a shared domain and supplies per-vertex field utilities. The
 * constructor computes one anchoring value per wall vertex and a 0/1 wall flag per vertex. The
 * anchoring and random-field routines rely on the wall vertices being numbered first. The order
 * parameter and director angle are read back from a field vertex by vertex.
 */
#include "confined/confined_ldg.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "core/error.hpp"
#include "core/rng.hpp"

namespace kestrane {

ConfinedLdg::ConfinedLdg(SharedDomain domain, const ConfinedConstants& constants, double q_anchor)
    : domain_(std::move(domain)), constants_(constants), q_anchor_(q_anchor) {
    // The length of anchor_ is the wall count that n_boundary reports.
    anchor_ = anchoring_q(domain_->mesh, q_anchor, constants.s0());
    boundary_.assign(n_vertices(), 0);
    // Only the leading anchor_.size() vertices are flagged, so this holds only because the wall
    // samples are the first vertices.
    std::fill(boundary_.begin(), boundary_.begin() + static_cast<std::ptrdiff_t>(anchor_.size()), 1);
}

std::vector<std::size_t> ConfinedLdg::neighbours(std::size_t v) const {
    if (v >= n_vertices()) internal_failure("vertex index out of bounds");
    const auto around = domain_->neighbours(v);
    // The span is copied into an owned vector, so the result stays valid independently of the
    // domain.
    return {around.begin(), around.end()};
}

void ConfinedLdg::check_field(const ConfinedQ& field) const {
    if (field.qxx.size() != n_vertices() || field.qxy.size() != n_vertices())
        internal_failure("Q field of " + std::to_string(field.qxx.size()) + "/" +
                         std::to_string(field.qxy.size()) + " values on a mesh of " +
                         std::to_string(n_vertices()) + " vertices");
}

void ConfinedLdg::impose_anchoring(ConfinedQ& field) const {
    check_field(field);
    for (std::size_t k = 0; k < anchor_.size(); ++k) {
        field.qxx[k] = anchor_[k][0];
        field.qxy[k] = anchor_[k][1];
    }
}

ConfinedQ ConfinedLdg::random_field(std::uint64_t seed) const {
    const double s0 = constants_.s0();
    ChaCha12 rng(seed);
    ConfinedQ field;
    field.qxx.resize(n_vertices());
    field.qxy.resize(n_vertices());
    for (std::size_t i = 0; i < n_vertices(); ++i) {
        // qxx = s0 (cos^2 phi - 1/2) and qxy = s0 cos phi sin phi, which are s0/2 times cos 2phi
        // and sin 2phi. order_of then gives s0 / sqrt(2), which is 1 when s0 = sqrt(2).
        const double phi = rng.next_f64() * std::numbers::pi;
        const double co = std::cos(phi);
        const double si = std::sin(phi);
        field.qxx[i] = s0 * (co * co - 0.5);
        field.qxy[i] = s0 * co * si;
    }
    // The random values drawn for the wall vertices are overwritten here by their anchors.
    impose_anchoring(field);
    return field;
}

std::vector<double> order_parameter(const ConfinedQ& field) {
    std::vector<double> s(field.size());
    for (std::size_t v = 0; v < s.size(); ++v) s[v] = order_of(field.qxx[v], field.qxy[v]);
    return s;
}

std::vector<double> director_angle(const ConfinedQ& field) {
    std::vector<double> a(field.size());
    // Halving atan2 recovers the director angle modulo pi: qxx = 0 with qxy > 0 gives pi/4.
    for (std::size_t v = 0; v < a.size(); ++v) a[v] = 0.5 * std::atan2(field.qxy[v], field.qxx[v]);
    return a;
}

}  // namespace kestrane
