// Test helper: a braid word from codes that are known to be valid.
#pragma once

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "braid/braid_word.hpp"

namespace kestrane {

inline BraidWord word(std::uint64_t n, std::vector<std::int64_t> c) {
    const auto r = make_braid_word(n, c);
    if (!r.ok()) throw std::runtime_error(r.error());
    return r.value();
}

// ln((3 + sqrt 5) / 2), the entropy of sigma_1 sigma_2^-1.
inline constexpr double kGoldenLog = 0.9624236501192069;

// A row of an entropy table: the word and its expected entropy.
struct EntropyCase {
    std::uint64_t n;
    std::vector<std::int64_t> codes;
    double expected;
};

inline std::vector<std::int64_t> repeat(const std::vector<std::int64_t>& block, int times) {
    std::vector<std::int64_t> out;
    for (int k = 0; k < times; ++k) out.insert(out.end(), block.begin(), block.end());
    return out;
}

// On three strands, sigma_1^p sigma_2^-q acts (reduced Burau at t = -1) as
// [[1, p], [0, 1]] [[1, 0], [q, 1]], of trace 2 + p q and determinant 1: its larger
// eigenvalue is the root of x^2 - (2 + p q) x + 1.
inline double three_strand_entropy(double p, double q) {
    const double trace = 2.0 + p * q;
    return std::log((trace + std::sqrt(trace * trace - 4.0)) / 2.0);
}

}  // namespace kestrane
