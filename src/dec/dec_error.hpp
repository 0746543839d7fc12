// The error vocabulary of the operator layer. Assembly on a mesh the complex accepted never
// produces one; callers that receive one report its message.
#pragma once

#include <cstdint>
#include <string>

namespace kestrane {

struct DecError {
    enum class Kind {
        EmptyMesh,
        IndexOutOfRange,
        NegativeDualVolume,
        SingularLaplacian,
        LengthMismatch,
        LinearAlgebra,
    };

    Kind kind = Kind::EmptyMesh;
    std::uint64_t index = 0;     // IndexOutOfRange, NegativeDualVolume (the simplex)
    std::uint64_t size = 0;      // IndexOutOfRange
    std::uint64_t expected = 0;  // LengthMismatch
    std::uint64_t got = 0;       // LengthMismatch
    double volume = 0.0;         // NegativeDualVolume
    std::string inner;           // LinearAlgebra

    static DecError empty_mesh();
    static DecError index_out_of_range(std::uint64_t index, std::uint64_t size);
    static DecError negative_dual_volume(std::uint64_t simplex, double volume);
    static DecError singular_laplacian();
    static DecError length_mismatch(std::uint64_t expected, std::uint64_t got);
    static DecError linear_algebra(std::string inner);

    std::string message() const;
};

}  // namespace kestrane
