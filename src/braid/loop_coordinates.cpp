#include "braid/loop_coordinates.hpp"

#include <algorithm>
#include <cmath>

#include "core/error.hpp"

namespace kestrane {

namespace {

// max(v, 0) and min(v, 0), their branch recorded or replayed. A replayed branch keeps the
// linear piece it was recorded on, whatever the sign of the value it now sees.
struct Ramp {
    LoopBranches* branches;

    bool positive(double v) const {
        if (branches == nullptr) return v > 0.0;
        if (branches->replay) {
            if (branches->cursor >= branches->taken.size()) {
                internal_failure("loop_act: replayed more branches than were recorded");
            }
            return branches->taken[branches->cursor++] != 0;
        }
        const bool p = v > 0.0;
        branches->taken.push_back(p ? 1 : 0);
        return p;
    }
    double pos(double v) const { return positive(v) ? v : 0.0; }
    double neg(double v) const { return positive(-v) ? v : 0.0; }
};

}  // namespace

void loop_act(const Generator& g, std::uint64_t n_strands, std::vector<double>& x,
              LoopBranches* branches) {
    if (n_strands < 3) return;  // no coordinates: every curve is peripheral
    const std::size_t m = n_strands - 2;
    if (x.size() != 2 * m) internal_failure("loop_act: coordinates do not fit the strand count");
    if (g.index == 0 || g.index >= n_strands) internal_failure("loop_act: generator out of range");
    const Ramp r{branches};
    double* a = x.data();
    double* b = x.data() + m;

    if (g.index == 1 || g.index == n_strands - 1) {
        // The outermost generators move one pair of coordinates; at the right end the roles
        // of max and min swap.
        const std::size_t k = g.index == 1 ? 0 : m - 1;
        const bool left = g.index == 1;
        const double ak = a[k], bk = b[k];
        const auto edge = [&](double v) { return left ? r.pos(v) : r.neg(v); };
        if (!g.inverse) {
            const double e = edge(bk);
            b[k] = ak + e;
            a[k] = -bk + edge(ak + e);
        } else {
            const double e = edge(bk);
            b[k] = e - ak;
            a[k] = bk - edge(e - ak);
        }
        return;
    }

    // An inner generator sigma_i moves the coordinates i-1 and i (1-based).
    const std::size_t p = g.index - 2, q = g.index - 1;
    const double ap = a[p], bp = b[p], aq = a[q], bq = b[q];
    const double bq_pos = r.pos(bq), bp_neg = r.neg(bp);
    if (!g.inverse) {
        const double d = ap - aq - bq_pos + bp_neg;
        const double bp_pos = r.pos(bp), bq_neg = r.neg(bq);
        const double d_neg = r.neg(d);
        a[p] = ap - bp_pos - r.pos(bq_pos + d);
        b[p] = bq + d_neg;
        a[q] = aq - bq_neg - r.neg(bp_neg - d);
        b[q] = bp - d_neg;
    } else {
        const double c = ap - aq + bq_pos - bp_neg;
        const double bp_pos = r.pos(bp), bq_neg = r.neg(bq);
        const double c_pos = r.pos(c);
        a[p] = ap + bp_pos + r.pos(bq_pos - c);
        b[p] = bq - c_pos;
        a[q] = aq + bq_neg + r.neg(bp_neg + c);
        b[q] = bp + c_pos;
    }
}

double moved_magnitude(const Generator& g, std::uint64_t n_strands, const std::vector<double>& x) {
    if (n_strands < 3) return 0.0;
    const std::size_t m = n_strands - 2;
    const auto at = [&](std::size_t k) { return std::max(std::fabs(x[k]), std::fabs(x[m + k])); };
    if (g.index == 1) return at(0);
    if (g.index == n_strands - 1) return at(m - 1);
    return std::max(at(g.index - 2), at(g.index - 1));
}

void loop_act(const BraidWord& w, std::vector<double>& x, LoopBranches* branches) {
    for (const Generator& g : w.generators) loop_act(g, w.n_strands, x, branches);
}

}  // namespace kestrane
