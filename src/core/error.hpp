// Library errors. Two kinds, kept apart on purpose:
//  - KestraneError is a value: an operation that can fail on user input returns it.
//  - InternalFailure is thrown when an invariant breaks (an index out of range, an
//    impossible state). The Python boundary catches it at the edge of every call.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

namespace kestrane {

struct KestraneError {
    enum class Kind { DimensionMismatch, ConvergenceFailure, InvalidParams, Io };

    Kind kind = Kind::InvalidParams;
    std::uint64_t expected = 0;  // DimensionMismatch
    std::uint64_t got = 0;       // DimensionMismatch
    std::uint64_t iters = 0;     // ConvergenceFailure
    double residual = 0.0;       // ConvergenceFailure
    std::string message;         // InvalidParams, Io

    static KestraneError dimension_mismatch(std::uint64_t expected, std::uint64_t got);
    static KestraneError convergence_failure(std::uint64_t iters, double residual);
    static KestraneError invalid_params(std::string message);
    static KestraneError io(std::string message);

    // "invalid parameter: nx must be >= 2"
    std::string display() const;
    // InvalidParams("nx must be >= 2")
    std::string debug() const;
};

// Thrown for broken invariants; never for bad user input that a caller can fix.
struct InternalFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void internal_failure(const std::string& message);

// Storage that cannot be allocated, saying what it was for. A std::bad_alloc, so callers
// that only care that the allocation failed catch it as one.
class AllocationFailure : public std::bad_alloc {
public:
    explicit AllocationFailure(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

[[noreturn]] void allocation_failure(const std::string& message);

// Checked size arithmetic for storage sizes: throws AllocationFailure on overflow, so an
// impossible size is reported like any other allocation that cannot be satisfied.
std::size_t checked_mul(std::size_t a, std::size_t b);

}  // namespace kestrane
