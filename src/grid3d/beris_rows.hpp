// The fused Beris-Edwards update of the coupled 3D step (beris_step.cpp) over one row of nz
// vertices, reading the tensor and the flow split into one array per component.
#pragma once

#include <cstddef>


namespace kestrane::grid3d::beris {

enum Neighbour : int { kHere = 0, kXp, kXm, kYp, kYm, kZp, kZm };

// The per-step scalars of the rate.
struct Scalars {
    double k_r;
    double a_eff;
    double two_c;    // 2 c_landau
    double three_b;  // 3 b_landau
    bool cubic;      // b_landau != 0 (NaN included): without it the term is left out
    double inv_dx2;  // 1 / dx^2 of the tensor's grid
    double f[5];     // F(t)
    double gamma_r;
    double lambda;
    double two_lambda;  // 2 lambda
    double grad;        // 1 / (2 dx) of the flow's grid, for its velocity gradient
    double adv;         // 1 / (2 dx) of the tensor's grid, for its advection
    double dt;
};

// The tensor and the flow with one array per component, stored one after the other `stride`
// apart. Each grid row of nz values sits in a slot of nz + 2 with its periodic z neighbours
// at both ends (value nz-1 before it, value 0 after it), so that every vertex finds its z
// neighbours at +-1. Row r of component c starts at data + c stride + r (nz + 2) + 1.
struct Split {
    const double* data;
    std::size_t stride;
};

// The rows that a row's update reads: the row itself and its +x, -x, +y and -y neighbours,
// as offsets of their slots (r (nz + 2) + 1).
struct RowSlots {
    std::size_t here, xp, xm, yp, ym;
};

// The nz records of `width` values (5 or 3) of one grid row, value c of record l to
// values[c * stride + l]: a row of the split layout (its padding is the caller's).
using SplitRow = void (*)(const double* records, int width, std::size_t nz, double* values,
                          std::size_t stride);

// Q + dt (gamma_r H + S - u . grad Q) at the nz vertices of one row, written to `out` as
// interleaved records of five.
using RowUpdate = void (*)(const Scalars& s, const Split& q, const Split& u, const RowSlots& rows,
                           double* out, std::size_t nz);

}  // namespace kestrane::grid3d::beris
