/*
 * Builds and measures fields on the periodic 2D grid. Every constructor sizes its storage through
 * vertex_count or pair_count and then storage, so a grid whose size overflows, or an allocation
 * that fails, is reported through allocation_failure with the full product in the message. A value
 * vector of the wrong length is reported through internal_failure instead. Q fields keep q1 and q2
 * interleaved per vertex, and the per-vertex observables walk that layout in pairs. Every sum over
 * the grid runs sequentially in storage order from -0.0, so its rounding follows one fixed order.
 */
#include "core/field2d.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <utility>

#include "core/error.hpp"
#include "core/format.hpp"
#include "core/rng.hpp"

namespace kestrane {

// The builtin multiplies at full precision and flags any product that does not fit size_t, which
// also covers a size_t narrower than 64 bits.
std::size_t vertex_count(std::uint64_t nx, std::uint64_t ny) {
    std::size_t n;
    if (__builtin_mul_overflow(nx, ny, &n)) {
        allocation_failure("cannot allocate a " + std::to_string(nx) + " x " + std::to_string(ny) +
                           " grid: nx*ny = " + exact_product(nx, ny) +
                           " vertices is more than the address space holds");
    }
    return n;
}

namespace {

// Storage of `count` doubles. A count beyond what a vector can hold is reported like any
// other allocation that cannot be satisfied, not as a length error.
std::vector<double> storage(std::size_t count, double fill) {
    // Both failure paths share this, so a count past max_size and a std::bad_alloc from the vector
    // give the same message, with the byte count formed by exact_product.
    const auto fail = [count] {
        allocation_failure("cannot allocate " + std::to_string(count) + " doubles (" +
                           exact_product(count, sizeof(double)) + " bytes) for a field");
    };
    // This is tested first because the vector constructor would throw std::length_error for such a
    // count, not std::bad_alloc.
    if (count > std::vector<double>().max_size()) fail();
    try {
        return std::vector<double>(count, fill);
    } catch (const std::bad_alloc&) {
        fail();
    }
    return {};
}

// Q fields need two numbers per vertex. The halving test keeps 2*n from wrapping: with a 64-bit
// size_t, n = 2^63 fails it while n = 2^63 - 1 passes.
std::size_t pair_count(std::uint64_t nx, std::uint64_t ny) {
    const std::size_t n = vertex_count(nx, ny);
    if (n > SIZE_MAX / 2) {
        allocation_failure("cannot allocate a " + std::to_string(nx) + " x " + std::to_string(ny) +
                           " grid: 2*nx*ny = " + exact_product(n, 2) +
                           " values is more than the address space holds");
    }
    return 2 * n;
}

// Sequential sum in storage order from -0.0, so an all-(-0.0) input keeps its sign.
double ordered_sum(const std::vector<double>& v) {
    // Starting from +0.0 would turn a sum of -0.0 entries into +0.0, because +0.0 + -0.0 is +0.0.
    // An empty vector returns -0.0.
    double sum = -0.0;
    for (double x : v) sum += x;
    return sum;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// QField2D

QField2D QField2D::zeros(std::uint64_t nx, std::uint64_t ny, double dx) {
    return QField2D{nx, ny, dx, storage(pair_count(nx, ny), 0.0)};
}

QField2D QField2D::uniform(std::uint64_t nx, std::uint64_t ny, double dx, double q1,
                           double q2) {
    // Storage is zero-filled first and then overwritten pair by pair; the test k + 1 < size stops
    // at the last whole pair.
    QField2D f{nx, ny, dx, storage(pair_count(nx, ny), 0.0)};
    for (std::size_t k = 0; k + 1 < f.values.size(); k += 2) {
        f.values[k] = q1;
        f.values[k + 1] = q2;
    }
    return f;
}

QField2D QField2D::random_perturbation(std::uint64_t nx, std::uint64_t ny, double dx,
                                       double amplitude, std::uint64_t seed) {
    QField2D f{nx, ny, dx, storage(pair_count(nx, ny), 0.0)};
    // A seed reproduces a field only while the draws keep this one order, with one stream value
    // for each stored number.
    PerturbationStream stream(seed);
    // Interleaved storage makes "q1 then q2 per vertex" plain storage order.
    for (double& v : f.values) v = stream.next(amplitude);
    return f;
}

QField2D QField2D::from_values(std::uint64_t nx, std::uint64_t ny, double dx,
                               std::vector<double> values) {
    // pair_count runs first, so a grid too large to address is reported as an allocation failure
    // before any count mismatch.
    if (values.size() != pair_count(nx, ny)) {
        internal_failure("QField2D: value count " + std::to_string(values.size()) +
                         " does not fit a " + std::to_string(nx) + " x " + std::to_string(ny) +
                         " grid");
    }
    return QField2D{nx, ny, dx, std::move(values)};
}

std::vector<double> QField2D::order_param() const {
    const std::size_t n = len();
    std::vector<double> out(n);
    const double* q = values.data();
    for (std::size_t k = 0; k < n; ++k) {
        // For q1 = 0.3 and q2 = 0.4, |q| = 0.5 and S = 1.0. The vertex count comes from len(),
        // that is from the stored values, not from nx and ny.
        out[k] = 2.0 * std::sqrt(q[2 * k] * q[2 * k] + q[2 * k + 1] * q[2 * k + 1]);
    }
    return out;
}

std::vector<double> QField2D::director_angle() const {
    const std::size_t n = len();
    std::vector<double> out(n);
    // Halving atan2's range of (-pi, pi] gives an angle in (-pi/2, pi/2]. For example, q1 = 0 and
    // q2 = 1 give atan2 = pi/2 and an angle of pi/4.
    for (std::size_t k = 0; k < n; ++k) out[k] = std::atan2(values[2 * k + 1], values[2 * k]) / 2.0;
    return out;
}

std::vector<double> QField2D::norm_sq() const {
    const std::size_t n = len();
    std::vector<double> out(n);
    const double* q = values.data();
    for (std::size_t k = 0; k < n; ++k) out[k] = q[2 * k] * q[2 * k] + q[2 * k + 1] * q[2 * k + 1];
    return out;
}

double QField2D::mean_order_param() const {
    // The square roots vectorise; the sum stays sequential.
    const double sum = ordered_sum(order_param());
    // This divides by nx*ny rather than by len(). For an empty grid it is -0.0 / 0, which is NaN.
    return sum / static_cast<double>(nx * ny);
}

double QField2D::max_norm() const {
    // Starting from 0.0 makes an empty field, or one whose norms are all NaN, return 0.
    double best = 0.0;
    const std::size_t n = len();
    for (std::size_t k = 0; k < n; ++k) {
        const double norm = std::sqrt(values[2 * k] * values[2 * k] +
                                      values[2 * k + 1] * values[2 * k + 1]);
        // A NaN norm fails the comparison and is skipped.
        best = norm > best ? norm : best;
    }
    return best;
}

QField2D add(const QField2D& a, const QField2D& b) {
    if (a.nx != b.nx || a.ny != b.ny) {
        internal_failure("QField2D add: grid " + std::to_string(a.nx) + " x " +
                         std::to_string(a.ny) + " does not match " + std::to_string(b.nx) +
                         " x " + std::to_string(b.ny));
    }
    // Matching nx and ny do not force matching storage sizes, so only the common prefix is added.
    // The result keeps a's dx.
    const std::size_t n = std::min(a.values.size(), b.values.size());
    QField2D out{a.nx, a.ny, a.dx, std::vector<double>(n)};
    for (std::size_t k = 0; k < n; ++k) out.values[k] = a.values[k] + b.values[k];
    return out;
}

QField2D scale(const QField2D& a, double c) {
    QField2D out{a.nx, a.ny, a.dx, std::vector<double>(a.values.size())};
    // Both components scale alike, so for any c > 0 the director angle of every vertex is
    // unchanged.
    for (std::size_t k = 0; k < a.values.size(); ++k) out.values[k] = a.values[k] * c;
    return out;
}

// ---------------------------------------------------------------------------------------
// ScalarField2D

ScalarField2D ScalarField2D::zeros(std::uint64_t nx, std::uint64_t ny, double dx) {
    return ScalarField2D{nx, ny, dx, storage(vertex_count(nx, ny), 0.0)};
}

ScalarField2D ScalarField2D::uniform(std::uint64_t nx, std::uint64_t ny, double dx,
                                     double val) {
    // storage fills every vertex with val directly, with no per-vertex loop as in the Q field.
    return ScalarField2D{nx, ny, dx, storage(vertex_count(nx, ny), val)};
}

ScalarField2D ScalarField2D::from_values(std::uint64_t nx, std::uint64_t ny, double dx,
                                         std::vector<double> values) {
    if (values.size() != vertex_count(nx, ny)) {
        internal_failure("ScalarField2D: value count " + std::to_string(values.size()) +
                         " does not fit a " + std::to_string(nx) + " x " + std::to_string(ny) +
                         " grid");
    }
    return ScalarField2D{nx, ny, dx, std::move(values)};
}

double ScalarField2D::mean_value() const {
    // An empty field gives -0.0 / 0, which is NaN.
    return ordered_sum(values) / static_cast<double>(values.size());
}

double ScalarField2D::variance() const {
    const double n = static_cast<double>(values.size());
    const double m = ordered_sum(values) / n;
    double sum_sq = -0.0;
    for (double x : values) sum_sq += x * x;
    // This is the population variance, computed as the mean of squares minus the squared mean.
    // Values {1, 3} give m = 2, sum_sq / n = 5 and v = 1.
    const double v = sum_sq / n - m * m;
    // Rounding can push a flat field slightly negative; an empty field's NaN ends as 0 too.
    return v > 0.0 ? v : 0.0;
}

double ScalarField2D::max_value() const {
    double best = -std::numeric_limits<double>::infinity();
    // x > best is false for NaN, so a NaN entry is never returned. An empty field returns
    // -infinity.
    for (double x : values) best = x > best ? x : best;
    return best;
}

double ScalarField2D::min_value() const {
    double best = std::numeric_limits<double>::infinity();
    // NaN entries never win the comparison, and an empty field returns +infinity.
    for (double x : values) best = x < best ? x : best;
    return best;
}

double ScalarField2D::mean_gradient_sq() const {
    // The indexing below assumes nx rows of exactly ny values each, so a field whose storage
    // disagrees is refused before anything is read.
    if (values.size() != vertex_count(nx, ny)) {
        internal_failure("ScalarField2D: value count does not fit the grid");
    }
    const double two_dx = 2.0 * dx;
    // An empty grid has nothing to walk, however many (empty) rows it has.
    const std::size_t rows = values.empty() ? 0 : nx;
    const std::size_t cols = values.empty() ? 0 : ny;
    double sum = -0.0;
    std::vector<double> terms(cols);
    for (std::size_t i = 0; i < rows; ++i) {
        const double* row = values.data() + i * cols;
        // up and down are the periodic neighbours along i: the last row wraps to row 0 and row 0
        // to the last. With a single row both point at it, so gx is 0.
        const double* up = values.data() + (i + 1 == rows ? 0 : i + 1) * cols;
        const double* down = values.data() + (i == 0 ? rows - 1 : i - 1) * cols;
        const auto term = [&](std::size_t j, std::size_t jp, std::size_t jm) {
            const double gy = (row[jp] - row[jm]) / two_dx;
            const double gx = (up[j] - down[j]) / two_dx;
            return gy * gy + gx * gx;
        };
        // Per-row terms first, the wrap-free interior in a loop the compiler vectorises;
        // then the sum in storage order.
        if (cols > 0) terms[0] = term(0, cols > 1 ? 1 : 0, cols - 1);
        for (std::size_t j = 1; j + 1 < cols; ++j) terms[j] = term(j, j + 1, j - 1);
        if (cols > 1) terms[cols - 1] = term(cols - 1, 0, cols - 2);
        for (std::size_t j = 0; j < cols; ++j) sum += terms[j];
    }
    const double dx2 = dx * dx;
    // dx squared appears in both numerator and denominator, so the value is mathematically the
    // mean of gx^2 + gy^2 over values.size(). An empty grid divides -0.0 by 0 and returns NaN.
    return (sum * dx2) / (dx2 * static_cast<double>(values.size()));
}

}  // namespace kestrane
