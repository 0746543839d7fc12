/*
 * Gaussian elimination with partial pivoting over row-major arrays, with one pivot step shared by
 * the solver and the determinant. Each column's pivot is the largest-magnitude entry on or below
 * the diagonal, brought up by swapping whole rows, and the right-hand side is swapped with them
 * when there is one. A pivot under the floor stops the work. The solver then back-substitutes into
 * b, while the determinant multiplies the pivots and flips the sign for each swap.
 */
#include "dec/dense_solve.hpp"

#include <cmath>
#include <utility>

namespace kestrane {

namespace {

// Brings the largest remaining entry of column `col` onto the diagonal; returns whether
// rows were swapped, or -1 if the pivot is too small.
int pivot_column(double* a, double* b, std::size_t n, std::size_t col, double pivot_floor) {
    std::size_t best = col;
    // The strict comparison keeps the earliest row among equal magnitudes, so no swap happens on
    // ties with the diagonal.
    for (std::size_t r = col + 1; r < n; ++r)
        if (std::abs(a[r * n + col]) > std::abs(a[best * n + col])) best = r;
    // Written so that a NaN pivot is refused too.
    if (!(std::abs(a[best * n + col]) >= pivot_floor)) return -1;
    if (best == col) return 0;
    for (std::size_t c = 0; c < n; ++c) std::swap(a[col * n + c], a[best * n + c]);
    if (b != nullptr) std::swap(b[col], b[best]);
    return 1;
}

}  // namespace

bool solve_pivoted(double* a, double* b, std::size_t n, double pivot_floor) {
    for (std::size_t col = 0; col < n; ++col) {
        if (pivot_column(a, b, n, col, pivot_floor) < 0) return false;
        const double p = a[col * n + col];
        for (std::size_t r = col + 1; r < n; ++r) {
            const double f = a[r * n + col] / p;
            // A zero factor would leave the row unchanged, so the update is skipped.
            if (f == 0.0) continue;
            // Starts at col because the entries left of it are already zero in both rows.
            for (std::size_t c = col; c < n; ++c) a[r * n + c] -= f * a[col * n + c];
            b[r] -= f * b[col];
        }
    }
    // The i-- > 0 form counts n-1 down to 0 without unsigned wraparound and does nothing for n =
    // 0.
    for (std::size_t i = n; i-- > 0;) {
        double s = b[i];
        for (std::size_t c = i + 1; c < n; ++c) s -= a[i * n + c] * b[c];
        b[i] = s / a[i * n + i];
    }
    return true;
}

double determinant_pivoted(double* a, std::size_t n, double pivot_floor) {
    double det = 1.0;
    for (std::size_t col = 0; col < n; ++col) {
        const int swapped = pivot_column(a, nullptr, n, col, pivot_floor);
        if (swapped < 0) return 0.0;
        // For [[0,1],[2,3]], column 0 swaps the rows (det = -1), pivot 2 gives -2, the row below
        // has factor 0, and pivot 1 leaves -2, which is 0·3 - 1·2.
        if (swapped == 1) det = -det;
        const double p = a[col * n + col];
        det *= p;
        for (std::size_t r = col + 1; r < n; ++r) {
            const double f = a[r * n + col] / p;
            for (std::size_t c = col; c < n; ++c) a[r * n + c] -= f * a[col * n + c];
        }
    }
    return det;
}

}  // namespace kestrane
