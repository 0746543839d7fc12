// The common form of every defect list: a position and a charge in half units
// (+1 for a +1/2 defect, -1 for a -1/2 defect).
#pragma once

#include <cstdint>

namespace kestrane {

struct DefectTriple {
    double x = 0.0;
    double y = 0.0;
    std::int64_t charge = 0;

    bool operator==(const DefectTriple&) const = default;
};

}  // namespace kestrane
