#include "braid/loop_entropy.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <numbers>
#include <optional>

#include <Eigen/Eigenvalues>

#include "braid/loop_coordinates.hpp"
#include "core/error.hpp"

namespace kestrane {

namespace {

// A pseudo-Anosov word stretches a curve system by its dilatation per application, beyond the
// range of a double once the entropy of one application passes ln(DBL_MAX) = 709.78. Scaling
// by an exact power of two keeps the coordinates in range without changing their ratios; one
// generator moves a coordinate by at most seven times the largest it reads, so watching the
// moved ones keeps every coordinate below 7 * 2^512.
constexpr double kRescaleAbove = 0x1p512;
constexpr double kRescaleBy = 0x1p-512;
constexpr std::int64_t kRescaleExponent = 512;

// Generators between two polls inside one application of a long word.
constexpr std::size_t kPollEvery = 1024;

// Blocks of more coordinates than this take the power test instead of the eigen-decomposition.
constexpr std::size_t kEigenDim = 128;

// The change of the normalised iterate over p steps below which a large block's direction has
// settled.
constexpr double kSettled = 1e-12;

// How much more than 1.5 times the length gained over the third quarter of the steps the last
// half must gain to count as exponential growth: an entropy h passes once h K / 8 exceeds it
// over K steps (h > 0.8 / K: 2e-4 for a word of 1000 generators, 4e-3 for the longest words,
// which take 200 steps), while growth like k^d gains d ln 2 in both and fails.
constexpr double kPolynomialMargin = 0.1;

// A dilatation within this of 1 is 1. A twist makes the eigenvalue 1 defective, and the
// computed one is then off by up to the cube root of the rounding (a Jordan block of three)
// and more; no pseudo-Anosov braid on fewer than several hundred strands has an entropy
// this small (the least one on n strands falls off like 1/n from 0.96 at n = 3).
constexpr double kOne = 1e-4;

// Coordinates x * 2^exponent.
struct Scaled {
    std::vector<double> x;
    std::int64_t exponent = 0;
};

double log_two_to(std::int64_t exponent) { return static_cast<double>(exponent) * std::numbers::ln2; }

void act(const BraidWord& w, Scaled& s, LoopBranches* branches, InterruptPoll& poll) {
    std::size_t done = 0;
    for (const Generator& g : w.generators) {
        loop_act(g, w.n_strands, s.x, branches);
        if (moved_magnitude(g, w.n_strands, s.x) > kRescaleAbove) {
            for (double& v : s.x) v *= kRescaleBy;
            s.exponent += kRescaleExponent;
        }
        if (++done % kPollEvery == 0) poll.between_steps();
    }
}

double l1(const std::vector<double>& x) {
    double s = 0.0;
    for (double v : x) s += std::fabs(v);
    return s;
}

// Scales the iterate to unit L1 length and returns the log of the length it had.
double normalise(Scaled& s) {
    const double length = l1(s.x);
    if (!(length > 0.0) || !std::isfinite(length)) internal_failure("loop entropy: the iterate vanished");
    for (double& v : s.x) v /= length;
    const double log_length = std::log(length) + log_two_to(s.exponent);
    s.exponent = 0;
    return log_length;
}

struct Step {
    std::vector<std::uint8_t> branches;  // of one application of the word
    double log_growth;                   // log of the L1 length after / before
    std::vector<double> x;               // the normalised iterate after it (large blocks only)
};

// The linear piece of the word's p-th power along the last p steps, the branches recorded
// there replayed on every unit vector: the matrix times 2^exponent.
struct PieceMatrix {
    Eigen::MatrixXd m;
    std::int64_t exponent = 0;
};

PieceMatrix piece_matrix(const BraidWord& w, const std::deque<Step>& history, std::size_t p,
                         std::size_t dim, InterruptPoll& poll) {
    std::vector<Scaled> columns(dim);
    std::int64_t top = 0;
    for (std::size_t j = 0; j < dim; ++j) {
        Scaled& c = columns[j];
        c.x.assign(dim, 0.0);
        c.x[j] = 1.0;
        for (std::size_t s = history.size() - p; s < history.size(); ++s) {
            LoopBranches replay{history[s].branches, 0, true};
            act(w, c, &replay, poll);
        }
        top = std::max(top, c.exponent);
    }
    PieceMatrix piece{Eigen::MatrixXd(static_cast<Eigen::Index>(dim), static_cast<Eigen::Index>(dim)), top};
    for (std::size_t j = 0; j < dim; ++j) {
        const Scaled& c = columns[j];
        for (std::size_t i = 0; i < dim; ++i) {
            piece.m(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) =
                std::ldexp(c.x[i], static_cast<int>(c.exponent - top));
        }
    }
    return piece;
}

// The dilatation read off the p-th power, once the iterate x has settled: the eigenvalue mu
// of the piece's matrix that the observed growth is approaching, which must be its spectral
// radius, and whose eigenvector the piecewise-linear map itself stretches by mu. Returns the
// entropy, or nothing when the iterate has not settled yet.
std::optional<double> settled_entropy(const BraidWord& w, const std::vector<double>& x,
                                      const std::deque<Step>& history, std::size_t p,
                                      InterruptPoll& poll) {
    const std::size_t dim = x.size();
    const PieceMatrix piece = piece_matrix(w, history, p, dim, poll);
    const Eigen::MatrixXd& m = piece.m;
    if (!m.allFinite()) return std::nullopt;
    // A matrix scaled down is one whose entries passed 2^512: its dilatation is far from 1.
    const bool scaled = piece.exponent != 0;
    double log_observed = 0.0;
    for (std::size_t s = history.size() - p; s < history.size(); ++s) log_observed += history[s].log_growth;
    const double observed = std::exp(log_observed - log_two_to(piece.exponent));  // on m's scale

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
        if (!scaled && std::abs(values[k] - 1.0) <= kOne) {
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

    const bool one = !scaled && *mu <= 1.0 + kOne;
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
        Scaled y{std::vector<double>(v.data(), v.data() + dim), 0};
        for (std::size_t s = 0; s < p; ++s) act(w, y, nullptr, poll);
        // y * 2^y.exponent against mu * v, both on m's scale.
        const int shift = static_cast<int>(y.exponent - piece.exponent);
        double residual = 0.0;
        for (std::size_t i = 0; i < dim; ++i) {
            residual += std::fabs(std::ldexp(y.x[i], shift) - stretch * v[static_cast<Eigen::Index>(i)]);
        }
        if (residual <= 1e-8 * stretch) {
            return one ? 0.0 : (std::log(*mu) + log_two_to(piece.exponent)) / static_cast<double>(p);
        }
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

// A large block's dilatation once its iterate repeats its direction every p steps: the mean
// growth over those steps.
std::optional<double> power_entropy(const std::deque<Step>& history, std::size_t p) {
    if (history.size() < p + 1) return std::nullopt;
    const std::vector<double>& now = history.back().x;
    const std::vector<double>& before = history[history.size() - 1 - p].x;
    double change = 0.0;
    for (std::size_t i = 0; i < now.size(); ++i) change += std::fabs(now[i] - before[i]);
    if (!(change <= kSettled)) return std::nullopt;
    double log_sum = 0.0;
    for (std::size_t s = history.size() - p; s < history.size(); ++s) log_sum += history[s].log_growth;
    const double h = log_sum / static_cast<double>(p);
    return h > kOne ? h : 0.0;
}

// Blocks of strands the word braids among themselves: a generator index the word never uses
// splits the strands in two that never meet. Blocks of fewer than three strands are left out
// (they carry no entropy); a word that uses every index is one block, itself.
std::vector<BraidWord> blocks(const BraidWord& w) {
    std::vector<bool> used(w.n_strands, false);
    for (const Generator& g : w.generators) used[g.index] = true;
    std::vector<BraidWord> out;
    std::uint64_t first = 1;  // the block's first generator index
    while (first < w.n_strands) {
        if (!used[first]) {
            ++first;
            continue;
        }
        std::uint64_t last = first;
        while (last + 1 < w.n_strands && used[last + 1]) ++last;
        if (first == 1 && last + 1 == w.n_strands) return {w};
        if (last > first) {  // at least three strands
            BraidWord& block = out.emplace_back();
            block.n_strands = last - first + 2;
            for (const Generator& g : w.generators) {
                if (g.index >= first && g.index <= last) block.generators.push_back({g.index - first + 1, g.inverse});
            }
        }
        first = last + 1;
    }
    return out;
}

double block_entropy(const BraidWord& w, InterruptPoll& poll) {
    const std::uint64_t n = w.n_strands;
    const std::size_t dim = checked_mul(2, static_cast<std::size_t>(n - 2));
    const bool large = dim > kEigenDim;

    // A generic start: no coordinate zero, no two related by a small rational.
    Scaled x{std::vector<double>(dim), 0};
    for (std::size_t k = 0; k < dim; ++k) {
        const double t = static_cast<double>(k + 1) * 0.6180339887498949;
        x.x[k] = (t - std::floor(t)) - 0.5;
    }
    normalise(x);

    // A periodic braid, or one that permutes parts of the disk, settles in a linear piece of
    // a power of the word only; the power divides n or n - 1 for those.
    const std::size_t max_period = static_cast<std::size_t>(std::min<std::uint64_t>(n, 64));
    const std::size_t budget = 4'000'000;
    const std::size_t max_steps = std::max<std::size_t>(200, budget / w.generators.size());
    std::deque<Step> history;
    double log_sum = 0.0;  // over the second half of the steps, for the fallback
    std::size_t log_count = 0;
    std::size_t next_try = 4;
    std::vector<double> log_length{0.0};  // of the iterate after each step, from the start
    for (std::size_t step = 0; step < max_steps; ++step) {
        poll.between_steps();
        Step s;
        LoopBranches record;
        act(w, x, &record, poll);
        s.log_growth = normalise(x);
        s.branches = std::move(record.taken);
        if (large) s.x = x.x;
        log_length.push_back(log_length.back() + s.log_growth);
        history.push_back(std::move(s));
        if (history.size() > 2 * max_period) history.pop_front();
        if (2 * step >= max_steps) {
            log_sum += history.back().log_growth;
            ++log_count;
        }

        if (large) {
            // Cheap enough to ask after every step for the first power, on the schedule for others.
            if (auto h = power_entropy(history, 1)) return *h;
        }
        if (step + 1 < next_try) continue;
        for (std::size_t p = 1; p <= max_period && p <= history.size(); ++p) {
            if (large) {
                if (p == 1) continue;
                if (auto h = power_entropy(history, p)) return *h;
                continue;
            }
            if (p > 1 && !repeats(history, p)) continue;
            if (auto h = settled_entropy(w, x.x, history, p, poll)) return *h;
        }
        next_try = step + 1 + std::max<std::size_t>(4, (step + 1) / 4);
    }
    // Never settled within the budget: the mean growth of the later steps, unless the growth
    // is polynomial (a twist's Jordan block, which no power test ever sees settle), when the
    // length gained over the last half of the steps is about that over the quarter before
    // (d ln 2 for growth like k^d) rather than twice it.
    const std::size_t k = log_length.size() - 1;
    const double last_half = log_length[k] - log_length[k / 2];
    const double quarter_before = log_length[k / 2] - log_length[k / 4];
    if (!(last_half > 1.5 * quarter_before + kPolynomialMargin)) return 0.0;
    const double h = log_count > 0 ? log_sum / static_cast<double>(log_count) : 0.0;
    return h > kOne ? h : 0.0;
}

}  // namespace

double loop_topological_entropy(const BraidWord& w, InterruptPoll poll) {
    if (w.n_strands < 3 || w.generators.empty()) return 0.0;
    double h = 0.0;
    for (const BraidWord& block : blocks(w)) h = std::max(h, block_entropy(block, poll));
    return h;
}

}  // namespace kestrane
