/*
 * Builds braid words from signed generator codes and reads measures off them: text forms, the
 * strand permutation, the exponent sum and the shortest repeating prefix. make_braid_word is the
 * checked way in; permutation checks indices again because a word can be assembled directly, while
 * the other readers use the stored indices as they are. code_of turns each generator back into a
 * signed code, so codes and fundamental_period return the same signed form that make_braid_word
 * accepts.
 */
#include "braid/braid_word.hpp"

#include <numeric>
#include <utility>

#include "core/error.hpp"

namespace kestrane {

Result<BraidWord, std::string> make_braid_word(std::uint64_t n_strands,
                                               std::span<const std::int64_t> codes) {
    // The strand count is checked before any code, so even an empty word on zero strands is
    // rejected; on one strand every non-zero code fails the range test below, leaving the empty
    // word as the only valid word.
    if (n_strands == 0) return std::string("n_strands must be >= 1");
    BraidWord w;
    w.n_strands = n_strands;
    w.generators.reserve(codes.size());
    for (const std::int64_t c : codes) {
        // Unsigned magnitude: the most negative code has no signed absolute value.
        const std::uint64_t magnitude =
            c < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(c) : static_cast<std::uint64_t>(c);
        if (magnitude == 0 || magnitude >= n_strands) {
            return "generator code " + std::to_string(c) + " out of range for " +
                   std::to_string(n_strands) + " strands (need 1 <= |code| < n_strands)";
        }
        // The sign becomes the inverse flag and the magnitude the index: code -2 on 3 strands
        // gives sigma_2^-1.
        w.generators.push_back({magnitude, c < 0});
    }
    return w;
}

std::int64_t code_of(const Generator& g) {
    const auto index = static_cast<std::int64_t>(g.index);
    return g.inverse ? -index : index;
}

std::vector<std::int64_t> codes(const BraidWord& w) {
    std::vector<std::int64_t> out;
    out.reserve(w.generators.size());
    for (const Generator& g : w.generators) out.push_back(code_of(g));
    return out;
}

std::string to_text(const BraidWord& w) {
    std::string out = "{";
    for (std::size_t k = 0; k < w.generators.size(); ++k) {
        if (k > 0) out += ' ';
        out += "sigma_" + std::to_string(w.generators[k].index);
        if (w.generators[k].inverse) out += "^-1";
    }
    return out + "}";
}

std::string to_repr(const BraidWord& w) {
    return "BraidWord(n_strands=" + std::to_string(w.n_strands) + ", " + to_text(w) + ")";
}

std::vector<std::uint64_t> permutation(const BraidWord& w) {
    std::vector<std::uint64_t> pos_to_strand(w.n_strands);
    std::iota(pos_to_strand.begin(), pos_to_strand.end(), std::uint64_t{0});
    for (const Generator& g : w.generators) {
        // A word assembled by hand may skip make_braid_word's checks.
        if (g.index == 0 || g.index >= w.n_strands) {
            internal_failure("permutation: generator index " + std::to_string(g.index) +
                             " out of range for " + std::to_string(w.n_strands) + " strands");
        }
        // Swaps the strand labels at 0-based positions index - 1 and index: sigma_1 on 3 strands
        // turns [0, 1, 2] into [1, 0, 2]. An inverse swaps the same pair, so it moves strands
        // exactly as the forward generator does.
        std::swap(pos_to_strand[g.index - 1], pos_to_strand[g.index]);
    }
    std::vector<std::uint64_t> perm(w.n_strands);
    // Inverts the position-to-strand map: from [1, 0, 2], strand 1 sits at position 0, so perm[1]
    // = 0.
    for (std::uint64_t p = 0; p < w.n_strands; ++p) perm[pos_to_strand[p]] = p;
    return perm;
}

std::int64_t exponent_sum(const BraidWord& w) {
    std::int64_t sum = 0;
    for (const Generator& g : w.generators) sum += g.inverse ? -1 : 1;
    return sum;
}

std::vector<std::int64_t> fundamental_period(const BraidWord& w) {
    const std::vector<Generator>& g = w.generators;
    const std::size_t n = g.size();
    // For generators [1, 2, 1, 2, 1], period 1 fails at j = 1 and period 2 matches every j through
    // j % 2, so {1, 2} is returned. An empty or one-letter word skips the loop and returns whole.
    for (std::size_t p = 1; p <= n / 2; ++p) {
        bool repeats = true;
        for (std::size_t j = p; j < n && repeats; ++j) repeats = g[j] == g[j % p];
        if (repeats) {
            BraidWord head{w.n_strands, std::vector<Generator>(g.begin(), g.begin() + p)};
            return codes(head);
        }
    }
    return codes(w);
}

}  // namespace kestrane
