/*
 * Builds DecError values and renders them as text. Each factory sets the kind and only the fields
 * that kind uses, leaving the rest at their defaults. message reads back exactly those fields for
 * each kind, so a field set under another kind never shows up in the text.
 */
#include "dec/dec_error.hpp"

#include <utility>

#include "core/format.hpp"

namespace kestrane {

// A default DecError already has kind EmptyMesh, so no field needs setting.
DecError DecError::empty_mesh() { return DecError{}; }

DecError DecError::index_out_of_range(std::uint64_t index, std::uint64_t size) {
    DecError e;
    e.kind = Kind::IndexOutOfRange;
    e.index = index;
    e.size = size;
    return e;
}

// The simplex number goes into the shared index field, which message reads for this kind too.
DecError DecError::negative_dual_volume(std::uint64_t simplex, double volume) {
    DecError e;
    e.kind = Kind::NegativeDualVolume;
    e.index = simplex;
    e.volume = volume;
    return e;
}

DecError DecError::singular_laplacian() {
    DecError e;
    e.kind = Kind::SingularLaplacian;
    return e;
}

DecError DecError::length_mismatch(std::uint64_t expected, std::uint64_t got) {
    DecError e;
    e.kind = Kind::LengthMismatch;
    e.expected = expected;
    e.got = got;
    return e;
}

DecError DecError::linear_algebra(std::string inner) {
    DecError e;
    e.kind = Kind::LinearAlgebra;
    e.inner = std::move(inner);
    return e;
}

std::string DecError::message() const {
    switch (kind) {
        case Kind::EmptyMesh:
            return "empty mesh";
        case Kind::IndexOutOfRange:
            // For example, index 5 in size 3 gives "index out of bounds: index 5 in collection of
            // size 3".
            return "index out of bounds: index " + std::to_string(index) + " in collection of size " +
                   std::to_string(size);
        case Kind::NegativeDualVolume:
            return "mesh is not well-centered: simplex " + std::to_string(index) +
                   " has negative dual volume " + format_exp(volume, 6);
        case Kind::SingularLaplacian:
            return "Laplacian is singular; add a Dirichlet pin or use pseudoinverse";
        case Kind::LengthMismatch:
            return "field length mismatch: expected " + std::to_string(expected) + ", got " +
                   std::to_string(got);
        case Kind::LinearAlgebra:
            return "linear algebra error: " + inner;
    }
    // Reached only when kind holds a value outside the listed enumerators.
    return "linear algebra error: unknown";
}

}  // namespace kestrane
