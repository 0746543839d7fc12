#include "grid2d/k0_transfer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "core/error.hpp"

namespace kestrane {

namespace {

constexpr double two_pi = 6.283185307179586;

// Below this window size the direct sum costs less than three transforms of the grid.
constexpr std::int64_t direct_window_cells = 64;

bool all_finite(const std::vector<double>& v) {
    for (double x : v) {
        if (!std::isfinite(x)) return false;
    }
    return true;
}

}  // namespace

double bessel_k0(double x) {
    if (x <= 0.0) return std::numeric_limits<double>::infinity();
    if (x <= 2.0) {
        const double t = x / 3.75;
        const double t2 = t * t;
        const double i0 =
            1.0 + t2 * (3.5156229 +
                        t2 * (3.0899424 +
                              t2 * (1.2067492 +
                                    t2 * (0.2659732 + t2 * (0.0360768 + t2 * 0.0045813)))));
        const double y = x / 2.0;
        const double y2 = y * y;
        const double poly =
            -0.57721566 +
            y2 * (0.42278420 +
                  y2 * (0.23069756 +
                        y2 * (0.03488590 +
                              y2 * (0.00262698 + y2 * (0.00010750 + y2 * 0.0000074)))));
        return poly - i0 * std::log(y);
    }
    const double z = 2.0 / x;
    const double poly =
        1.25331414 +
        z * (-0.07832358 +
             z * (0.02189568 +
                  z * (-0.01062446 + z * (0.00587872 + z * (-0.0025154 + z * 0.00053208)))));
    return (std::exp(-x) / std::sqrt(x)) * poly;
}

std::int64_t k0_window_radius(double xi, double dx, std::uint64_t nx, std::uint64_t ny) {
    const double v = std::ceil(6.0 * xi / dx);
    std::int64_t r;
    if (std::isnan(v)) {
        r = 0;
    } else if (v >= 0x1p63) {
        r = std::numeric_limits<std::int64_t>::max();
    } else if (v < -0x1p63) {
        r = std::numeric_limits<std::int64_t>::min();
    } else {
        r = static_cast<std::int64_t>(v);
    }
    const auto half = static_cast<std::int64_t>(std::min(nx / 2, ny / 2));
    return std::min(r, half);
}

K0Transfer::K0Transfer(std::uint64_t nx, std::uint64_t ny, double dx, double xi)
    : nx_(nx), ny_(ny), dx_(dx), xi_(xi), r_(k0_window_radius(xi, dx, nx, ny)) {
    if (r_ <= 0) return;
    const std::int64_t side = 2 * r_;
    const std::size_t cells =
        checked_mul(static_cast<std::size_t>(side), static_cast<std::size_t>(side));
    weights_.assign(cells, 0.0);
    skip_.assign(cells, 0);
    for (std::int64_t k = -r_; k < r_; ++k) {
        for (std::int64_t l = -r_; l < r_; ++l) {
            const double lx = static_cast<double>(l) * dx;
            const double kx = static_cast<double>(k) * dx;
            const double r = std::sqrt(lx * lx + kx * kx);
            const auto at = static_cast<std::size_t>((k + r_) * side + (l + r_));
            if (r < 0.5 * dx) {  // the centre
                skip_[at] = 1;
                continue;
            }
            weights_[at] = bessel_k0(r / xi);
        }
    }
    finite_weights_ = all_finite(weights_);
    // Only a window whose one skipped cell is the centre is a plain convolution.
    if (side * side <= direct_window_cells || !finite_weights_ ||
        std::count(skip_.begin(), skip_.end(), 1) != 1 ||
        skip_[static_cast<std::size_t>(r_ * side + r_)] != 1) {
        return;
    }

    // The window sum is a circular correlation with the table; as a convolution the table
    // sits mirrored, offset (k, l) at ((-k) mod nx, (-l) mod ny). 2R <= nx, ny keeps the
    // offsets distinct. Only 2R rows are not zero, so the transform along y runs on those
    // rows alone (a zero row transforms to zero) before they go to their places.
    const std::size_t n = vertex_count(nx, ny);
    const auto rows = static_cast<std::size_t>(side);
    const auto wrap = [](std::int64_t v, std::uint64_t m) {
        const auto mm = static_cast<std::int64_t>(m);
        return static_cast<std::size_t>(((v % mm) + mm) % mm);
    };
    ComplexBuffer compact(checked_mul(rows, ny));
    for (std::int64_t k = -r_; k < r_; ++k) {
        Complex* row = compact.data() + static_cast<std::size_t>(k + r_) * ny;
        for (std::int64_t l = -r_; l < r_; ++l) {
            const auto at = static_cast<std::size_t>((k + r_) * side + (l + r_));
            row[wrap(-l, ny)] = Complex(weights_[at], 0.0);
        }
    }
    AxisFft(rows, ny, 1, FftDirection::Forward).execute(compact);
    ComplexBuffer kernel(n);
    for (std::int64_t k = -r_; k < r_; ++k) {
        const Complex* from = compact.data() + static_cast<std::size_t>(k + r_) * ny;
        std::copy(from, from + ny, kernel.data() + wrap(-k, nx) * ny);
    }
    AxisFft(1, nx, ny, FftDirection::Forward).execute(kernel);
    kernel_hat_ = std::move(kernel);
    forward_.emplace(nx, ny, 1, FftDirection::Forward);
    inverse_.emplace(nx, ny, 1, FftDirection::Inverse);
    work_ = ComplexBuffer(n);
    // dx^2 / (2 pi xi^2) and the 1/(nx ny) of the inverse transform in one factor.
    factor_ = ((dx * dx) / ((two_pi * xi) * xi)) / static_cast<double>(n);
}

void K0Transfer::prepare(QField2D& out, const QField2D& q) const {
    // The kernel depends on the spacing too (compared bit for bit, so that NaN matches NaN).
    if (q.nx != nx_ || q.ny != ny_ ||
        std::bit_cast<std::uint64_t>(q.dx) != std::bit_cast<std::uint64_t>(dx_)) {
        internal_failure("K0 transfer map built for another grid");
    }
    if (q.values.size() != checked_mul(2, vertex_count(q.nx, q.ny))) {
        internal_failure("QField2D value count must equal nx * ny");
    }
    out.nx = q.nx;
    out.ny = q.ny;
    out.dx = q.dx;
    out.values.assign(q.values.size(), 0.0);
}

double K0Transfer::finish(double sum) const { return ((sum * dx_) * dx_) / ((two_pi * xi_) * xi_); }

void K0Transfer::apply_direct(const QField2D& q, QField2D& out) const {
    prepare(out, q);
    if (r_ <= 0) {
        std::fill(out.values.begin(), out.values.end(), finish(0.0));
        return;
    }
    // Offsets outside, vertices inside: every vertex still adds its terms with k outer and
    // l inner, as the sum is written.
    const auto nx = static_cast<std::int64_t>(nx_);
    const auto ny = static_cast<std::int64_t>(ny_);
    const std::int64_t side = 2 * r_;
    const double* y = q.values.data();
    double* o = out.values.data();
    std::vector<std::size_t> cols(ny_);
    for (std::int64_t k = -r_; k < r_; ++k) {
        for (std::int64_t l = -r_; l < r_; ++l) {
            const auto at = static_cast<std::size_t>((k + r_) * side + (l + r_));
            if (skip_[at]) continue;
            const double w = weights_[at];
            for (std::int64_t j = 0; j < ny; ++j) {
                cols[static_cast<std::size_t>(j)] =
                    static_cast<std::size_t>(((j + l) % ny + ny) % ny);
            }
            for (std::int64_t i = 0; i < nx; ++i) {
                const auto src = static_cast<std::size_t>(((i + k) % nx + nx) % nx) * ny_;
                const std::size_t dst = static_cast<std::size_t>(i) * ny_;
                for (std::size_t j = 0; j < ny_; ++j) {
                    o[2 * (dst + j)] += w * y[2 * (src + cols[j])];
                    o[2 * (dst + j) + 1] += w * y[2 * (src + cols[j]) + 1];
                }
            }
        }
    }
    for (double& v : out.values) v = finish(v);
}

void K0Transfer::apply(const QField2D& q, QField2D& out) {
    // Non-finite values would spread over the whole grid through the transform; the window
    // sum keeps them inside their windows.
    if (!forward_ || !all_finite(q.values)) {
        apply_direct(q, out);
        return;
    }
    prepare(out, q);
    const std::size_t n = vertex_count(nx_, ny_);
    // q1 + i q2 per vertex is exactly the interleaved field.
    double* w = reinterpret_cast<double*>(work_.data());
    std::copy(q.values.begin(), q.values.end(), w);
    forward_->execute(work_);
    const double* g = reinterpret_cast<const double*>(kernel_hat_.data());
    for (std::size_t k = 0; k < n; ++k) {
        const double ar = w[2 * k], ai = w[2 * k + 1];
        const double br = g[2 * k], bi = g[2 * k + 1];
        w[2 * k] = ar * br - ai * bi;
        w[2 * k + 1] = ar * bi + ai * br;
    }
    inverse_->execute(work_);
    double* o = out.values.data();
    for (std::size_t k = 0; k < 2 * n; ++k) o[k] = w[k] * factor_;
}

QField2D k0_convolution(const QField2D& q, const ActiveNematicParams& p) {
    K0Transfer map(q.nx, q.ny, q.dx, p.xi_l);
    QField2D out;
    map.apply(q, out);
    return out;
}

}  // namespace kestrane
