#include "braid/loop_coordinates.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <optional>

#include <Eigen/Eigenvalues>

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

void loop_act(const BraidWord& w, std::vector<double>& x, LoopBranches* branches) {
    for (const Generator& g : w.generators) loop_act(g, w.n_strands, x, branches);
}

namespace {

double l1(const std::vector<double>& x) {
    double s = 0.0;
    for (double v : x) s += std::fabs(v);
    return s;
}

// A dilatation within this of 1 is 1. A twist makes the eigenvalue 1 defective, and the
// computed one is then off by up to the cube root of the rounding (a Jordan block of three)
// and more; no pseudo-Anosov braid on fewer than several hundred strands has an entropy
// this small (the least one on n strands falls off like 1/n from 0.96 at n = 3).
constexpr double kOne = 1e-4;

struct Step {
    std::vector<std::uint8_t> branches;  // of one application of the word
    double growth;                       // L1 length after / before
};

// The linear piece of the word's p-th power along the last p steps: the branches recorded
// there replayed on every unit vector.
Eigen::MatrixXd piece_matrix(const BraidWord& w, const std::deque<Step>& history, std::size_t p,
                             std::size_t dim) {
    Eigen::MatrixXd m(static_cast<Eigen::Index>(dim), static_cast<Eigen::Index>(dim));
    std::vector<double> v(dim);
    for (std::size_t j = 0; j < dim; ++j) {
        std::fill(v.begin(), v.end(), 0.0);
        v[j] = 1.0;
        for (std::size_t s = history.size() - p; s < history.size(); ++s) {
            LoopBranches replay{history[s].branches, 0, true};
            loop_act(w, v, &replay);
        }
        for (std::size_t i = 0; i < dim; ++i) m(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = v[i];
    }
    return m;
}

// The dilatation read off the p-th power, once the iterate x has settled: the eigenvalue mu
// of the piece's matrix that the observed growth is approaching, which must be its spectral
// radius, and whose eigenvector the piecewise-linear map itself stretches by mu. Returns the
// entropy, or nothing when the iterate has not settled yet.
std::optional<double> settled_entropy(const BraidWord& w, const std::vector<double>& x,
                                      const std::deque<Step>& history, std::size_t p) {
    const std::size_t dim = x.size();
    const Eigen::MatrixXd m = piece_matrix(w, history, p, dim);
    if (!m.allFinite()) return std::nullopt;
    double observed = 1.0;
    for (std::size_t s = history.size() - p; s < history.size(); ++s) observed *= history[s].growth;

    Eigen::EigenSolver<Eigen::MatrixXd> solver;
    solver.setMaxIterations(std::numeric_limits<Eigen::Index>::max());
    solver.compute(m, true);
    if (solver.info() != Eigen::Success) return std::nullopt;
    const Eigen::VectorXcd values = solver.eigenvalues();
    // Candidates are the real positive eigenvalues; one within kOne of 1 counts as 1 even when
    // a twist's defective eigenvalue has come out split into a complex pair.
    double radius = 0.0;
    std::optional<double> mu;
    for (Eigen::Index k = 0; k < values.size(); ++k) {
        radius = std::max(radius, std::abs(values[k]));
        double re = values[k].real();
        if (std::abs(values[k] - 1.0) <= kOne) {
            re = 1.0;
        } else if (std::fabs(values[k].imag()) > 1e-9 * std::max(1.0, std::fabs(re)) || !(re > 0.0)) {
            continue;
        }
        if (!mu || std::fabs(re - observed) < std::fabs(*mu - observed)) mu = re;
    }
    if (!mu) return std::nullopt;
    if (*mu < radius * (1.0 - kOne) || std::fabs(observed - *mu) > 1e-3 * *mu) return std::nullopt;
    const auto best = [&] {
        Eigen::Index k = 0;
        for (Eigen::Index j = 1; j < values.size(); ++j) {
            if (std::abs(values[j] - *mu) < std::abs(values[k] - *mu)) k = j;
        }
        return k;
    }();

    const bool one = *mu <= 1.0 + kOne;
    const double stretch = one ? 1.0 : *mu;

    // Directions to check, in turn: the iterate itself, which the piece of a periodic braid
    // (the identity) already maps to itself; for a simple dilatation its eigenvector; for a
    // dilatation of 1 the images of the iterate under (M - 1), whose last non-zero one lies
    // in the eigenspace even where M is a twist (a Jordan block) and the computed eigenvectors
    // are poor.
    const Eigen::VectorXd xv = Eigen::Map<const Eigen::VectorXd>(x.data(), static_cast<Eigen::Index>(dim));
    std::vector<Eigen::VectorXd> candidates{xv};
    if (one) {
        Eigen::VectorXd u = xv;
        const Eigen::MatrixXd shifted = m - Eigen::MatrixXd::Identity(m.rows(), m.cols());
        const double scale = std::max(1.0, shifted.lpNorm<Eigen::Infinity>());
        for (std::size_t j = 0; j < dim; ++j) {
            const double before = u.lpNorm<1>();
            u = shifted * u;
            if (!(u.lpNorm<1>() > 1e-10 * scale * before)) break;
            candidates.push_back(u);
        }
    } else {
        Eigen::VectorXd v = solver.eigenvectors().col(best).real();
        if (v.dot(xv) < 0.0) v = -v;
        candidates.push_back(v);
    }
    for (Eigen::VectorXd v : candidates) {
        v /= v.lpNorm<1>();
        std::vector<double> y(v.data(), v.data() + dim);
        for (std::size_t s = 0; s < p; ++s) loop_act(w, y, nullptr);
        double residual = 0.0;
        for (std::size_t i = 0; i < dim; ++i) residual += std::fabs(y[i] - stretch * v[static_cast<Eigen::Index>(i)]);
        if (residual <= 1e-8 * stretch) return one ? 0.0 : std::log(*mu) / static_cast<double>(p);
    }
    return std::nullopt;
}

bool repeats(const std::deque<Step>& history, std::size_t p) {
    if (history.size() < 2 * p) return false;
    for (std::size_t s = history.size() - p; s < history.size(); ++s) {
        if (history[s].branches != history[s - p].branches) return false;
    }
    return true;
}

}  // namespace

double loop_topological_entropy(const BraidWord& w) {
    const std::uint64_t n = w.n_strands;
    if (n < 3 || w.generators.empty()) return 0.0;
    const std::size_t dim = checked_mul(2, static_cast<std::size_t>(n - 2));

    // A generic start: no coordinate zero, no two related by a small rational.
    std::vector<double> x(dim);
    for (std::size_t k = 0; k < dim; ++k) {
        const double t = static_cast<double>(k + 1) * 0.6180339887498949;
        x[k] = (t - std::floor(t)) - 0.5;
    }
    double length = l1(x);
    for (double& v : x) v /= length;

    // A periodic braid, or one that permutes parts of the disk, settles in a linear piece of
    // a power of the word only; the power divides n or n - 1 for those.
    const std::size_t max_period = static_cast<std::size_t>(std::min<std::uint64_t>(n, 64));
    const std::size_t budget = 4'000'000;
    const std::size_t max_steps = std::max<std::size_t>(200, budget / w.generators.size());
    std::deque<Step> history;
    double log_sum = 0.0;  // over the second half of the steps, for the fallback
    std::size_t log_count = 0;
    std::size_t next_try = 4;
    for (std::size_t step = 0; step < max_steps; ++step) {
        Step s;
        LoopBranches record;
        loop_act(w, x, &record);
        length = l1(x);
        if (!(length > 0.0) || !std::isfinite(length)) internal_failure("loop entropy: the iterate vanished");
        for (double& v : x) v /= length;
        s.branches = std::move(record.taken);
        s.growth = length;
        history.push_back(std::move(s));
        if (history.size() > 2 * max_period) history.pop_front();
        if (2 * step >= max_steps) {
            log_sum += std::log(length);
            ++log_count;
        }

        if (step + 1 < next_try) continue;
        for (std::size_t p = 1; p <= max_period && p <= history.size(); ++p) {
            if (p > 1 && !repeats(history, p)) continue;
            if (auto h = settled_entropy(w, x, history, p)) return *h;
        }
        next_try = step + 1 + std::max<std::size_t>(4, (step + 1) / 4);
    }
    // Never settled within the budget: the mean growth of the later steps.
    const double h = log_count > 0 ? log_sum / static_cast<double>(log_count) : 0.0;
    return h > kOne ? h : 0.0;
}

}  // namespace kestrane
