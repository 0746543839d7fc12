// The projection of the 3D Stokes solve at one mode, and W modes side by side (a GCC vector of
// W doubles per real or imaginary part, one mode per lane). The wide form computes what the
// one-mode form computes, operation for operation; where a product of two complex numbers
// gives NaN in both parts, the one-mode form (which then takes the library's careful complex
// product) redoes those modes. Included by the translation units that build a kernel, each
// under its own instruction-set options; internal linkage throughout.
#pragma once

#include <cstddef>
#include <utility>

#include "core/lanes.hpp"
#include "grid3d/spectral_3d.hpp"
#include "grid3d/stokes_modes.hpp"

namespace kestrane::grid3d::stokes {
namespace {

// fx and fy split from fxy by conjugate symmetry, projected on divergence-free fields and
// divided by eta k^2; ux + i uy and uz written back.
inline void mode(const ModeRow& r, std::size_t c) {
    const std::size_t e = r.row + c;
    const double kx = r.kx, ky = r.ky, kz = r.kz[c];
    const double k2 = kx * kx + ky * ky + kz * kz;
    if (k2 < 1e-14) {
        r.uxy[e] = Complex(0.0, 0.0);
        r.uz[e] = Complex(0.0, 0.0);
        return;
    }
    const Complex zp = r.fxy[e];
    const Complex zm = std::conj(r.fxy[r.mirror_row + mirror_mode(c, r.nz)]);
    const Complex fx = (zp + zm) * 0.5;
    const Complex fy = Complex(0.0, -0.5) * (zp - zm);
    const Complex f3 = r.fz[e];
    const Complex w = kx * fx + ky * fy + kz * f3;
    const double scale = r.eta * k2;
    const Complex ux = (fx - kx * w / k2) / scale;
    const Complex uy = (fy - ky * w / k2) / scale;
    r.uxy[e] = ux + Complex(0.0, 1.0) * uy;
    r.uz[e] = (f3 - kz * w / k2) / scale;
}

inline void portable_row(const ModeRow& r) {
    for (std::size_t c = 0; c < r.nz; ++c) mode(r, c);
}

// A complex number is laid out as two doubles, real part first.
inline const double* as_doubles(const Complex* p) { return reinterpret_cast<const double*>(p); }
inline double* as_doubles(Complex* p) { return reinterpret_cast<double*>(p); }

// (ar + i ai)(br + i bi) as the compiler forms it before any NaN recovery.
template <class V>
[[gnu::always_inline]] inline void product(double ar, double ai, V br, V bi, V& re, V& im) {
    re = ar * br - ai * bi;
    im = ar * bi + ai * br;
}

// Modes c .. c + W - 1 (all with mirrors nz - c - m). False, with nothing written, when a
// complex product came out NaN in both parts somewhere.
template <class V, class I, int W>
[[gnu::always_inline]] inline bool group(const ModeRow& r, std::size_t c) {
    const std::size_t e = r.row + c;
    V zp_re, zp_im, zm_re, zm_im, f3_re, f3_im;
    lanes::load_pairs<V, I, W, false>(as_doubles(r.fxy + e), zp_re, zp_im);
    lanes::load_pairs<V, I, W, true>(as_doubles(r.fxy + r.mirror_row + (r.nz - c - (W - 1))), zm_re, zm_im);
    zm_im = -zm_im;
    lanes::load_pairs<V, I, W, false>(as_doubles(r.fz + e), f3_re, f3_im);
    const double kx = r.kx, ky = r.ky;
    const V kz = lanes::load<V>(r.kz + c);
    const V k2 = (kx * kx + ky * ky) + kz * kz;
    const V fx_re = (zp_re + zm_re) * 0.5, fx_im = (zp_im + zm_im) * 0.5;
    V fy_re, fy_im;
    product<V>(0.0, -0.5, zp_re - zm_re, zp_im - zm_im, fy_re, fy_im);
    const V w_re = (kx * fx_re + ky * fy_re) + kz * f3_re;
    const V w_im = (kx * fx_im + ky * fy_im) + kz * f3_im;
    const V scale = r.eta * k2;
    const V ux_re = (fx_re - (kx * w_re) / k2) / scale, ux_im = (fx_im - (kx * w_im) / k2) / scale;
    const V uy_re = (fy_re - (ky * w_re) / k2) / scale, uy_im = (fy_im - (ky * w_im) / k2) / scale;
    const V uz_re = (f3_re - (kz * w_re) / k2) / scale, uz_im = (f3_im - (kz * w_im) / k2) / scale;
    V iuy_re, iuy_im;
    product<V>(0.0, 1.0, uy_re, uy_im, iuy_re, iuy_im);
    const auto bad = ((fy_re != fy_re) & (fy_im != fy_im)) | ((iuy_re != iuy_re) & (iuy_im != iuy_im));
    for (int m = 0; m < W; ++m) {
        if (bad[m]) return false;
    }
    const auto none = k2 < 1e-14;
    const V zero{};
    lanes::store_pairs<V, I, W>(as_doubles(r.uxy + e), none ? zero : ux_re + iuy_re, none ? zero : ux_im + iuy_im);
    lanes::store_pairs<V, I, W>(as_doubles(r.uz + e), none ? zero : uz_re, none ? zero : uz_im);
    return true;
}

template <class V, class I, int W>
void vector_row(const ModeRow& r) {
    if (r.nz == 0) return;
    mode(r, 0);  // its own mirror
    std::size_t c = 1;
    for (; c + W <= r.nz; c += W) {
        if (!group<V, I, W>(r, c)) {
            for (std::size_t m = 0; m < W; ++m) mode(r, c + m);
        }
    }
    for (; c < r.nz; ++c) mode(r, c);
}

}  // namespace
}  // namespace kestrane::grid3d::stokes
