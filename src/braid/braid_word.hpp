// Braid words in the Artin generators, and the measures read straight off the word.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace kestrane {

// sigma_index, or its inverse; index is 1-based and exchanges the strands at positions
// index and index + 1 (counted from 1).
struct Generator {
    std::uint64_t index = 1;
    bool inverse = false;

    bool operator==(const Generator&) const = default;
};

// A word in the braid group on n_strands strands. Plain data: build it through
// make_braid_word (or the braid extraction) so that every index is in range.
struct BraidWord {
    std::uint64_t n_strands = 1;
    std::vector<Generator> generators;

    bool operator==(const BraidWord&) const = default;
};

// Checks n_strands >= 1 and then each code in order (1 <= |code| < n_strands); the
// error string names the first offence and is meant to surface as a ValueError.
Result<BraidWord, std::string> make_braid_word(std::uint64_t n_strands,
                                               std::span<const std::int64_t> codes);

// Signed codes: +index for sigma_index, -index for its inverse.
std::int64_t code_of(const Generator& g);
std::vector<std::int64_t> codes(const BraidWord& w);

// "{sigma_1 sigma_2^-1}"; the empty word reads "{}".
std::string to_text(const BraidWord& w);
// "BraidWord(n_strands=3, {sigma_1 sigma_2^-1})"
std::string to_repr(const BraidWord& w);

// perm[i] is the final position of the strand that started at position i.
std::vector<std::uint64_t> permutation(const BraidWord& w);

// +1 per sigma_i, -1 per inverse.
std::int64_t exponent_sum(const BraidWord& w);

// The shortest prefix whose repetition (a trailing partial copy allowed) spells the word,
// tried for periods up to half the length; otherwise the whole word. As signed codes.
std::vector<std::int64_t> fundamental_period(const BraidWord& w);

}  // namespace kestrane
