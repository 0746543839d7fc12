// Numbers in curve labels and confined-family messages: the shortest digits that read back
// as the same double, always in positional notation, with no fractional part when the
// value is whole (2.0 -> "2", 0.9 -> "0.9", 1e-7 -> "0.0000001").
#pragma once

#include <string>

namespace kestrane {

std::string format_plain(double value);

}  // namespace kestrane
