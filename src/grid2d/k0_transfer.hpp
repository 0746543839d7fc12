// The K0 transfer map: the lipid order tensor Q_lip is the rotor field Q convolved with the
// screened kernel K0(r / xi) over a window [-R, R-1]^2 without its centre, scaled by
// dx^2 / (2 pi xi^2).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/fft.hpp"
#include "core/field2d.hpp"
#include "core/params2d.hpp"

namespace kestrane {

// K0(x) by the Abramowitz-Stegun polynomials 9.8.1, 9.8.5, 9.8.6; +inf for x <= 0.
double bessel_k0(double x);

// R = min(ceil(6 xi / dx), nx/2, ny/2), NaN giving 0 and out-of-range values saturating.
std::int64_t k0_window_radius(double xi, double dx, std::uint64_t nx, std::uint64_t ny);

// The map for one grid, spacing and kernel length; a run keeps one so that its kernel and
// the kernel's spectrum are formed once.
class K0Transfer {
public:
    K0Transfer(std::uint64_t nx, std::uint64_t ny, double dx, double xi);

    // Q_lip of q (which must be on this map's grid), written into out.
    void apply(const QField2D& q, QField2D& out);
    // The window sum taken term by term, in the order of its definition: the reference the
    // transform-based path agrees with up to rounding.
    void apply_direct(const QField2D& q, QField2D& out) const;

    bool uses_transform() const { return forward_.has_value(); }

private:
    std::uint64_t nx_;
    std::uint64_t ny_;
    double dx_;
    double xi_;
    std::int64_t r_ = 0;
    std::vector<double> weights_;  // (2R)^2, offset (k, l) at (k + R) 2R + (l + R)
    std::vector<char> skip_;       // cells left out of the sum (the centre)
    bool finite_weights_ = true;
    // Transform path: the kernel's spectrum and a buffer for q1 + i q2.
    ComplexBuffer kernel_hat_;
    ComplexBuffer work_;
    double factor_ = 0.0;
    std::optional<Fft2d> forward_;
    std::optional<Fft2d> inverse_;

    void prepare(QField2D& out, const QField2D& q) const;
    double finish(double sum) const;
};

QField2D k0_convolution(const QField2D& q, const ActiveNematicParams& p);

}  // namespace kestrane
