/*
 * Builds, measures and differentiates fields on the periodic 3D grid, each stored as fixed-width
 * records per vertex: five Q components, three velocity components or one scalar. Every
 * constructor sizes its storage through record_count, and from_values compares the given length
 * against the same count. The Q observables expand each five-number record into the full traceless
 * symmetric tensor and take its eigenvalues from sym_eigenvalues3. q_laplacian and
 * velocity_gradient find periodic neighbours through neighbours(), and the gradient's indexing
 * depends on that function's +x, -x, +y, -y, +z, -z order.
 */
#include "core/field3d.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "core/error.hpp"
#include "core/rng.hpp"
#include "core/sym_eigen3.hpp"

namespace kestrane {

std::size_t vertex_count(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz) {
    // The two products each go through checked_mul separately, so nx*ny is checked before nz is
    // applied.
    return checked_mul(checked_mul(nx, ny), nz);
}

namespace {

std::vector<double> storage(std::size_t count, double fill) {
    // This is tested first so that an oversized count throws std::bad_alloc, like a failed
    // allocation, instead of the std::length_error the vector constructor would throw.
    if (count > std::vector<double>().max_size()) throw std::bad_alloc();
    return std::vector<double>(count, fill);
}

// Storage size of a grid of `width`-number records. A grid whose shape could not even
// describe an empty array (a zero size beside sizes whose product overflows) is refused like
// any other impossible allocation, so every field can be exported with its 4D shape.
std::size_t record_count(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz,
                         std::size_t width) {
    // Zero sizes count as one here, so a zero dimension cannot hide an overflowing product of the
    // others. For example, nx = 0 with ny = nz = 2^32 has no vertices, but 1 * 2^32 * 2^32 does
    // not fit a 64-bit size_t.
    const auto at_least_one = [](std::uint64_t d) -> std::size_t { return d == 0 ? 1 : d; };
    const std::size_t shape_bytes = checked_mul(
        checked_mul(checked_mul(checked_mul(at_least_one(nx), at_least_one(ny)), at_least_one(nz)),
                    width),
        sizeof(double));
    // The byte size must also fit ptrdiff_t, the largest span a pointer difference can express.
    // Only after these tests is the real count returned, which is zero when any dimension is zero.
    if (shape_bytes > static_cast<std::size_t>(PTRDIFF_MAX)) throw std::bad_alloc();
    return checked_mul(vertex_count(nx, ny, nz), width);
}

void check_count(const char* what, std::size_t got, std::uint64_t nx, std::uint64_t ny,
                 std::uint64_t nz, std::size_t width) {
    // record_count runs first, so an impossible grid can be refused by its own checks before the
    // lengths are compared.
    if (got != record_count(nx, ny, nz, width)) {
        internal_failure(std::string(what) + ": value count " + std::to_string(got) +
                         " does not fit a " + std::to_string(nx) + " x " + std::to_string(ny) +
                         " x " + std::to_string(nz) + " grid");
    }
}

// The uniform range [-amplitude, amplitude) is checked at every draw, so an empty grid
// never checks it.
void check_range(double amplitude) {
    // The negated comparison also rejects NaN, zero and negative amplitudes. The second test
    // rejects any amplitude whose width 2*amplitude overflows to infinity, such as 1e308.
    if (!(amplitude > 0.0)) internal_failure("cannot sample empty range");
    if (!std::isfinite(2.0 * amplitude)) internal_failure("invalid uniform range: NonFinite");
}

}  // namespace

// ---------------------------------------------------------------------------------------
// QField3D

QField3D QField3D::zeros(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, double dx) {
    return QField3D{nx, ny, nz, dx, storage(record_count(nx, ny, nz, kComponents), 0.0)};
}

QField3D QField3D::uniform(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, double dx,
                           double q11, double q12, double q13, double q22, double q23) {
    QField3D f = zeros(nx, ny, nz, dx);
    const double record[kComponents] = {q11, q12, q13, q22, q23};
    // k % kComponents repeats the five-number record at every vertex. For example, k = 7 is vertex
    // 1's q13 and gets record[2].
    for (std::size_t k = 0; k < f.values.size(); ++k) f.values[k] = record[k % kComponents];
    return f;
}

QField3D QField3D::random_perturbation(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz,
                                       double dx, double amplitude, std::uint64_t seed) {
    QField3D f = zeros(nx, ny, nz, dx);
    Xoshiro256pp rng(seed);
    // Storage order is vertex by vertex, q11..q23 within a vertex: the draw order.
    for (double& v : f.values) {
        // The check runs before every draw, so a bad amplitude on a non-empty grid fails before
        // the first number is taken from rng.
        check_range(amplitude);
        const double u = rng.uniform52();
        // For u in [0, 1) this maps to [-amplitude, amplitude). With amplitude 0.1, u = 0.25 gives
        // 0.05 - 0.1 = -0.05.
        v = u * (2.0 * amplitude) - amplitude;
    }
    return f;
}

QField3D QField3D::from_values(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, double dx,
                               std::vector<double> values) {
    check_count("QField3D", values.size(), nx, ny, nz, kComponents);
    return QField3D{nx, ny, nz, dx, std::move(values)};
}

std::array<double, 9> full_tensor(const double* q) {
    // q33 is rebuilt from the zero trace, and each off-diagonal fills both mirror positions. For
    // example, q11 = 1 and q22 = 2 give q33 = -3, and q12 sits at entries 1 and 3.
    const double q33 = -(q[0] + q[3]);
    return {q[0], q[1], q[2], q[1], q[3], q[4], q[2], q[4], q33};
}

namespace {

// A vertex with a non-finite entry has no eigenvalues to order: its observables are NaN.
bool has_nan(const std::array<double, 3>& lambda) {
    return std::isnan(lambda[0]) || std::isnan(lambda[1]) || std::isnan(lambda[2]);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

std::vector<double> QField3D::scalar_order() const {
    const std::size_t n = len();
    std::vector<double> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        const auto lambda = sym_eigenvalues3(full_tensor(&values[kComponents * k]));
        // The comparison skips NaN, so without has_nan a bad vertex could still give a finite or
        // -infinite result. For the uniaxial diag(-S/3, -S/3, 2S/3), the largest eigenvalue is
        // 2S/3, and 1.5 times it gives back S.
        double largest = -std::numeric_limits<double>::infinity();
        for (double l : lambda) largest = l > largest ? l : largest;
        out[k] = has_nan(lambda) ? kNaN : 1.5 * largest;
    }
    return out;
}

std::vector<double> QField3D::biaxiality() const {
    const std::size_t n = len();
    std::vector<double> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        const auto lambda = sym_eigenvalues3(full_tensor(&values[kComponents * k]));
        // The solver returns them ascending.
        out[k] = has_nan(lambda) ? kNaN : lambda[1] - lambda[0];
    }
    return out;
}

double QField3D::mean_s() const {
    // This sums in vertex order from -0.0. One NaN vertex makes the mean NaN, and an empty field
    // divides by zero and also gives NaN.
    double sum = -0.0;
    for (double s : scalar_order()) sum += s;
    return sum / static_cast<double>(len());
}

double QField3D::max_norm() const {
    double best = 0.0;
    const std::size_t n = len();
    for (std::size_t k = 0; k < n; ++k) {
        const double* q = &values[kComponents * k];
        const double q33 = -(q[0] + q[3]);
        // Each off-diagonal entry once, not twice as in the tensor's Frobenius sum.
        const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3] +
                                      q[4] * q[4] + q33 * q33);
        // A record holding only q12 = 1 gives a norm of 1, where the full tensor's Frobenius norm
        // would be sqrt(2). An empty field returns 0.
        best = norm > best ? norm : best;
    }
    return best;
}

// ---------------------------------------------------------------------------------------
// ScalarField3D and VelocityField3D

ScalarField3D ScalarField3D::zeros(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz,
                                   double dx) {
    return ScalarField3D{nx, ny, nz, dx, storage(record_count(nx, ny, nz, 1), 0.0)};
}

ScalarField3D ScalarField3D::uniform(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz,
                                     double dx, double val) {
    return ScalarField3D{nx, ny, nz, dx, storage(record_count(nx, ny, nz, 1), val)};
}

ScalarField3D ScalarField3D::from_values(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz,
                                         double dx, std::vector<double> values) {
    check_count("ScalarField3D", values.size(), nx, ny, nz, 1);
    return ScalarField3D{nx, ny, nz, dx, std::move(values)};
}

double ScalarField3D::mean() const {
    double sum = -0.0;
    for (double v : values) sum += v;
    // An empty field divides -0.0 by zero and returns NaN.
    return sum / static_cast<double>(values.size());
}

double ScalarField3D::max() const {
    double best = -std::numeric_limits<double>::infinity();
    // NaN entries never win the comparison, and an empty field returns -infinity.
    for (double v : values) best = v > best ? v : best;
    return best;
}

VelocityField3D VelocityField3D::zeros(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz,
                                       double dx) {
    return VelocityField3D{nx, ny, nz, dx, storage(record_count(nx, ny, nz, 3), 0.0)};
}

VelocityField3D VelocityField3D::uniform(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz,
                                         double dx, const std::array<double, 3>& u) {
    VelocityField3D f = zeros(nx, ny, nz, dx);
    // u[k % 3] gives every vertex the same [ux, uy, uz].
    for (std::size_t k = 0; k < f.values.size(); ++k) f.values[k] = u[k % 3];
    return f;
}

VelocityField3D VelocityField3D::from_values(std::uint64_t nx, std::uint64_t ny,
                                             std::uint64_t nz, double dx,
                                             std::vector<double> values) {
    check_count("VelocityField3D", values.size(), nx, ny, nz, 3);
    return VelocityField3D{nx, ny, nz, dx, std::move(values)};
}

// ---------------------------------------------------------------------------------------
// Finite differences

Neighbours3D neighbours(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, std::size_t k) {
    // This unpacks k = (i*ny + j)*nz + l. On a 4 x 4 x 4 grid, k = 21 gives l = 1, j = 5 % 4 = 1
    // and i = 21 / 16 = 1. The callers shown here only pass k below the vertex count, so no size
    // is zero.
    const std::size_t l = k % nz;
    const std::size_t j = (k / nz) % ny;
    const std::size_t i = k / (nz * ny);
    const auto at = [&](std::size_t a, std::size_t b, std::size_t c) { return (a * ny + b) * nz + c; };
    // Each axis wraps at both ends. Along an axis of length 1 both neighbours are the vertex
    // itself, and along an axis of length 2 they are the same other vertex.
    const std::size_t ip = i + 1 == nx ? 0 : i + 1, im = i == 0 ? nx - 1 : i - 1;
    const std::size_t jp = j + 1 == ny ? 0 : j + 1, jm = j == 0 ? ny - 1 : j - 1;
    const std::size_t lp = l + 1 == nz ? 0 : l + 1, lm = l == 0 ? nz - 1 : l - 1;
    return {{at(ip, j, l), at(im, j, l), at(i, jp, l), at(i, jm, l), at(i, j, lp), at(i, j, lm)}};
}

QField3D q_laplacian(const QField3D& q) {
    constexpr std::size_t C = QField3D::kComponents;
    check_count("q_laplacian", q.values.size(), q.nx, q.ny, q.nz, C);
    // The output is a separate buffer, so every stencil reads the unmodified input. The output
    // keeps q's shape and dx.
    QField3D out{q.nx, q.ny, q.nz, q.dx, std::vector<double>(q.values.size())};
    const double inv_dx2 = 1.0 / (q.dx * q.dx);
    const std::size_t n = q.len();
    for (std::size_t k = 0; k < n; ++k) {
        const auto nb = neighbours(q.nx, q.ny, q.nz, k);
        for (std::size_t c = 0; c < C; ++c) {
            const double* v = q.values.data();
            // The six neighbours minus six times the centre is zero for a uniform field. By
            // linearity, the Laplacian of q33 also follows from the trace of the result.
            out.values[C * k + c] = (v[C * nb.k[0] + c] + v[C * nb.k[1] + c] + v[C * nb.k[2] + c] +
                                     v[C * nb.k[3] + c] + v[C * nb.k[4] + c] + v[C * nb.k[5] + c] -
                                     6.0 * v[C * k + c]) *
                                    inv_dx2;
        }
    }
    return out;
}

VelocityGradient velocity_gradient(const VelocityField3D& u, std::size_t k) {
    // The size test ties len() to nx*ny*nz, so any k below len() is a real vertex and neighbours()
    // receives nonzero sizes.
    if (k >= u.len() || u.values.size() != record_count(u.nx, u.ny, u.nz, 3)) {
        internal_failure("velocity_gradient: vertex " + std::to_string(k) + " is not on the grid");
    }
    const auto nb = neighbours(u.nx, u.ny, u.nz, k);
    const double g = 1.0 / (2.0 * u.dx);
    double grad[3][3];  // grad[a][b] = d_a u_b
    for (std::size_t a = 0; a < 3; ++a) {
        for (std::size_t b = 0; b < 3; ++b) {
            // Slots 2a and 2a + 1 are the + and - neighbours along axis a, so this is the central
            // difference of u_b along a over 2*dx.
            grad[a][b] = (u.values[3 * nb.k[2 * a] + b] - u.values[3 * nb.k[2 * a + 1] + b]) * g;
        }
    }
    VelocityGradient out{};
    for (std::size_t a = 0; a < 3; ++a) {
        for (std::size_t b = 0; b < 3; ++b) {
            // D is the symmetric part and Omega the antisymmetric part, and D + Omega gives back
            // grad. For example, if u_x at +y minus u_x at -y is 2*dx, then grad[1][0] = 1, so
            // D[0][1] = D[1][0] = 0.5, Omega[1][0] = 0.5 and Omega[0][1] = -0.5.
            out.d[3 * a + b] = (grad[a][b] + grad[b][a]) / 2.0;
            out.omega[3 * a + b] = (grad[a][b] - grad[b][a]) / 2.0;
        }
    }
    return out;
}

}  // namespace kestrane
