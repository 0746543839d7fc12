/*
 * Builds and prints library error values, and throws the exceptions for broken invariants and for
 * allocations that cannot be made. Each factory sets the kind and only the fields that kind uses.
 * display gives a sentence for users, and debug gives a form that names the kind and its fields.
 * checked_mul reports an overflowing size product as an AllocationFailure.
 */
#include "core/error.hpp"

#include <new>

#include "core/format.hpp"

namespace kestrane {

// iters, residual and message keep their defaults, and neither printer reads them for this kind.
KestraneError KestraneError::dimension_mismatch(std::uint64_t expected, std::uint64_t got) {
    KestraneError e;
    e.kind = Kind::DimensionMismatch;
    e.expected = expected;
    e.got = got;
    return e;
}

KestraneError KestraneError::convergence_failure(std::uint64_t iters, double residual) {
    KestraneError e;
    e.kind = Kind::ConvergenceFailure;
    e.iters = iters;
    e.residual = residual;
    return e;
}

KestraneError KestraneError::invalid_params(std::string message) {
    KestraneError e;
    e.kind = Kind::InvalidParams;
    e.message = std::move(message);
    return e;
}

KestraneError KestraneError::io(std::string message) {
    KestraneError e;
    e.kind = Kind::Io;
    e.message = std::move(message);
    return e;
}

std::string KestraneError::display() const {
    switch (kind) {
        case Kind::DimensionMismatch:
            return "dimension mismatch: expected " + std::to_string(expected) + ", got " +
                   std::to_string(got);
        case Kind::ConvergenceFailure:
            // display rounds the residual with format_exp, while debug uses format_shortest, so
            // the two texts can differ.
            return "convergence failure after " + std::to_string(iters) +
                   " iterations (residual = " + format_exp(residual, 3) + ")";
        case Kind::InvalidParams:
            return "invalid parameter: " + message;
        case Kind::Io:
            return "I/O error: " + message;
    }
    // This is reached only when kind holds a value that is none of the four enumerators, and the
    // result is then an empty string.
    return {};
}

std::string KestraneError::debug() const {
    switch (kind) {
        case Kind::DimensionMismatch:
            return "DimensionMismatch { expected: " + std::to_string(expected) +
                   ", got: " + std::to_string(got) + " }";
        case Kind::ConvergenceFailure:
            return "ConvergenceFailure { iters: " + std::to_string(iters) +
                   ", residual: " + format_shortest(residual) + " }";
        case Kind::InvalidParams:
            return "InvalidParams(" + quoted(message) + ")";
        case Kind::Io:
            return "Io(" + quoted(message) + ")";
    }
    return {};
}

void internal_failure(const std::string& message) { throw InternalFailure(message); }

void allocation_failure(const std::string& message) { throw AllocationFailure(message); }

std::size_t checked_mul(std::size_t a, std::size_t b) {
    std::size_t out;
    // With a 64-bit size_t, a = 2^33 and b = 2^31 give 2^64, which wraps. The message therefore
    // shows the product from exact_product, not the wrapped out.
    if (__builtin_mul_overflow(a, b, &out)) {
        allocation_failure("cannot allocate storage for " + std::to_string(a) + " x " +
                           std::to_string(b) + " = " + exact_product(a, b) +
                           " elements: more than the address space holds");
    }
    return out;
}

}  // namespace kestrane
