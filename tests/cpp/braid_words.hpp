// Test helper: a braid word from codes that are known to be valid.
#pragma once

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

}  // namespace kestrane
