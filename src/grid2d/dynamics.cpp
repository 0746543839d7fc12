#include "grid2d/dynamics.hpp"

#include <algorithm>
#include <cmath>

#include "core/error.hpp"
#include "grid2d/stencil.hpp"

namespace kestrane {

namespace {

void require_consistent(const QField2D& q) {
    if (q.values.size() != checked_mul(2, vertex_count(q.nx, q.ny))) {
        internal_failure("QField2D value count must equal nx * ny");
    }
}

// The constants of H and of the rate gamma_r * H.
struct RateCoefficients {
    double k_r;
    double a1;  // 2 * a_eff
    double c1;  // 4 * c_landau
    double gamma;
    double dd;  // dx * dx, divided by (not multiplied by its inverse) to keep the rounding
};

RateCoefficients rate_coefficients(const QField2D& q, const ActiveNematicParams& p) {
    return {p.k_r, 2.0 * (p.zeta_eff * -0.5 + p.a_landau), 4.0 * p.c_landau, p.gamma_r,
            q.dx * q.dx};
}

// One component of the Laplacian at vertex k; y holds interleaved (q1, q2) pairs.
inline double lap_component(const double* y, std::size_t k, std::size_t xp, std::size_t xm,
                            std::size_t yp, std::size_t ym, int m, double dd) {
    return ((((y[2 * xp + m] + y[2 * xm + m]) + y[2 * yp + m]) + y[2 * ym + m]) -
            4.0 * y[2 * k + m]) /
           dd;
}

// gamma * H at every vertex of the field y, handed to emit(k, rate_q1, rate_q2).
template <class Emit>
inline void rate_sweep(const double* y, std::size_t nx, std::size_t ny, const RateCoefficients& c,
                       Emit&& emit) {
    for_each_vertex(nx, ny, [&](std::size_t k, std::size_t xp, std::size_t xm, std::size_t yp,
                                std::size_t ym) {
        const double q1 = y[2 * k];
        const double q2 = y[2 * k + 1];
        const double cubic = (q1 * q1 + q2 * q2) * c.c1;
        const double h1 = (c.k_r * lap_component(y, k, xp, xm, yp, ym, 0, c.dd) - c.a1 * q1) -
                          q1 * cubic;
        const double h2 = (c.k_r * lap_component(y, k, xp, xm, yp, ym, 1, c.dd) - c.a1 * q2) -
                          q2 * cubic;
        emit(k, c.gamma * h1, c.gamma * h2);
    });
}

void add_noise(QField2D& q, const ActiveNematicParams& p, Xoshiro256pp& rng) {
    const double amplitude = p.noise_amp * std::sqrt(p.dt);
    constexpr double two_pi = 6.283185307179586;
    constexpr double smallest_normal = 0x1p-1022;  // keeps ln finite when u1 is 0
    double* v = q.values.data();
    const std::size_t n = q.values.size() / 2;
    for (std::size_t k = 0; k < n; ++k) {
        const double u1 = rng.uniform53();
        const double u2 = rng.uniform53();
        const double radius = amplitude * std::sqrt(-2.0 * std::log(std::max(u1, smallest_normal)));
        const double phi = two_pi * u2;
        v[2 * k] += radius * std::cos(phi);
        v[2 * k + 1] += radius * std::sin(phi);
    }
}

}  // namespace

QField2D laplacian(const QField2D& q) {
    require_consistent(q);
    QField2D out{q.nx, q.ny, q.dx, std::vector<double>(q.values.size())};
    const double* y = q.values.data();
    double* o = out.values.data();
    const double dd = q.dx * q.dx;
    for_each_vertex(q.nx, q.ny, [&](std::size_t k, std::size_t xp, std::size_t xm,
                                    std::size_t yp, std::size_t ym) {
        o[2 * k] = lap_component(y, k, xp, xm, yp, ym, 0, dd);
        o[2 * k + 1] = lap_component(y, k, xp, xm, yp, ym, 1, dd);
    });
    return out;
}

QField2D molecular_field(const QField2D& q, const ActiveNematicParams& p) {
    require_consistent(q);
    QField2D out{q.nx, q.ny, q.dx, std::vector<double>(q.values.size())};
    RateCoefficients c = rate_coefficients(q, p);
    c.gamma = 1.0;  // exact: 1.0 * h == h
    double* o = out.values.data();
    rate_sweep(q.values.data(), q.nx, q.ny, c, [&](std::size_t k, double h1, double h2) {
        o[2 * k] = h1;
        o[2 * k + 1] = h2;
    });
    return out;
}

NoiseState make_noise(const ActiveNematicParams& p, std::uint64_t n_steps) {
    NoiseState noise;
    if (p.noise_amp > 0.0) {
        const std::uint64_t key =
            (p.nx * 6364136223846793005ULL) ^ (p.ny * 1442695040888963407ULL) ^ n_steps;
        noise.rng.emplace(key);
    }
    return noise;
}

void dry_step(QField2D& q, const ActiveNematicParams& p, NoiseState& noise, DryWorkspace& work) {
    require_consistent(q);
    const std::size_t size = q.values.size();
    work.acc.resize(size);
    work.stage_a.resize(size);
    work.stage_b.resize(size);

    const RateCoefficients c = rate_coefficients(q, p);
    const double dt = p.dt;
    const double half_dt = 0.5 * dt;
    const double dt_sixth = dt / 6.0;
    const std::size_t nx = q.nx;
    const std::size_t ny = q.ny;

    // Each stage reads its input field and writes, vertex by vertex, both its share of the
    // final combination and the next stage's input Q + c * k; k itself is never stored.
    double* const qv = q.values.data();
    double* const acc = work.acc.data();
    double* const sa = work.stage_a.data();
    double* const sb = work.stage_b.data();

    rate_sweep(qv, nx, ny, c, [&](std::size_t k, double r1, double r2) {
        acc[2 * k] = r1;
        acc[2 * k + 1] = r2;
        sa[2 * k] = qv[2 * k] + half_dt * r1;
        sa[2 * k + 1] = qv[2 * k + 1] + half_dt * r2;
    });
    rate_sweep(sa, nx, ny, c, [&](std::size_t k, double r1, double r2) {
        acc[2 * k] = acc[2 * k] + 2.0 * r1;
        acc[2 * k + 1] = acc[2 * k + 1] + 2.0 * r2;
        sb[2 * k] = qv[2 * k] + half_dt * r1;
        sb[2 * k + 1] = qv[2 * k + 1] + half_dt * r2;
    });
    rate_sweep(sb, nx, ny, c, [&](std::size_t k, double r1, double r2) {
        acc[2 * k] = acc[2 * k] + 2.0 * r1;
        acc[2 * k + 1] = acc[2 * k + 1] + 2.0 * r2;
        sa[2 * k] = qv[2 * k] + dt * r1;
        sa[2 * k + 1] = qv[2 * k + 1] + dt * r2;
    });
    // The last stage reads only the stage input's neighbours, so Q can be updated in place.
    rate_sweep(sa, nx, ny, c, [&](std::size_t k, double r1, double r2) {
        qv[2 * k] = qv[2 * k] + dt_sixth * (acc[2 * k] + r1);
        qv[2 * k + 1] = qv[2 * k + 1] + dt_sixth * (acc[2 * k + 1] + r2);
    });

    if (noise.rng) add_noise(q, p, *noise.rng);
}

void dry_step(QField2D& q, const ActiveNematicParams& p, NoiseState& noise) {
    DryWorkspace work;
    dry_step(q, p, noise, work);
}

}  // namespace kestrane
