#include "grid2d/dynamics.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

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


// What a stage does with the rate k it computes at a vertex component t:
//   First:  acc = k,           next = Q + (dt/2) k
//   Middle: acc = acc + 2 k,   next = Q + c k   (c = dt/2 for the second stage, dt for the third)
//   Last:   Q = Q + (dt/6) (acc + k)
enum class Stage { First, Middle, Last };

struct StageBuffers {
    double* q;
    double* acc;
    double* next;  // unused by the last stage
    double c;      // dt/2, dt or dt/6
};

template <Stage S>
inline void combine(const StageBuffers& b, std::size_t t, double k) {
    if constexpr (S == Stage::First) {
        b.acc[t] = k;
        b.next[t] = b.q[t] + b.c * k;
    } else if constexpr (S == Stage::Middle) {
        b.acc[t] = b.acc[t] + 2.0 * k;
        b.next[t] = b.q[t] + b.c * k;
    } else {
        b.q[t] = b.q[t] + b.c * (b.acc[t] + k);
    }
}

// One vertex's (q1, q2) as a two-lane vector, so that both components go through each
// operation together; every lane sees exactly the scalar sequence of operations.
typedef double Pair __attribute__((vector_size(16)));

inline Pair load_pair(const double* p) {
    Pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store_pair(double* p, Pair v) { std::memcpy(p, &v, sizeof v); }

// The interior of one row, j = 1 .. ny-2. With ExactInverse the division by dx^2 is a
// multiplication by its inverse, which gives the same bits when dx^2 is a power of two.
template <Stage S, bool ExactInverse>
void interior_row(const double* __restrict y, const double* __restrict yp,
                  const double* __restrict ym, const RateCoefficients& c, double inv_dd,
                  const StageBuffers& b, std::size_t row_offset, std::size_t ny) {
    double* __restrict q = b.q + row_offset;
    double* __restrict acc = b.acc + row_offset;
    double* __restrict next = S == Stage::Last ? nullptr : b.next + row_offset;
    const double k_r = c.k_r, a1 = c.a1, c1 = c.c1, gamma = c.gamma, dd = c.dd, step = b.c;
    for (std::size_t j = 1; j + 1 < ny; ++j) {
        const std::size_t t = 2 * j;
        const Pair v = load_pair(y + t);
        const Pair sum = ((load_pair(yp + t) + load_pair(ym + t)) + load_pair(y + t + 2)) +
                         load_pair(y + t - 2);
        const Pair lap = ExactInverse ? (sum - 4.0 * v) * inv_dd : (sum - 4.0 * v) / dd;
        const Pair sq = v * v;
        const Pair mag2 = sq + Pair{sq[1], sq[0]};  // q1^2 + q2^2 in both lanes
        const Pair k = gamma * ((k_r * lap - a1 * v) - v * (mag2 * c1));
        if constexpr (S == Stage::First) {
            store_pair(acc + t, k);
            store_pair(next + t, load_pair(q + t) + step * k);
        } else if constexpr (S == Stage::Middle) {
            store_pair(acc + t, load_pair(acc + t) + 2.0 * k);
            store_pair(next + t, load_pair(q + t) + step * k);
        } else {
            store_pair(q + t, load_pair(q + t) + step * (load_pair(acc + t) + k));
        }
    }
}

// Whether dividing by dd can be replaced by multiplying with 1/dd: true when both are powers
// of two, so that the product rounds the same exact quotient.
bool has_exact_inverse(double dd) {
    const double inv = 1.0 / dd;
    int exponent = 0;
    return std::isfinite(dd) && std::isfinite(inv) && std::frexp(dd, &exponent) == 0.5 &&
           std::frexp(inv, &exponent) == 0.5;
}

// Row i of one RK4 stage, reading the stage input y (whole field).
template <Stage S>
void stage_row(const double* y, std::size_t i, std::size_t nx, std::size_t ny,
               const RateCoefficients& c, bool exact_inverse, const StageBuffers& b) {
    const std::size_t row_len = 2 * ny;
    const std::size_t off = i * row_len;
    const double* row = y + off;
    const double* row_p = y + (i + 1 == nx ? 0 : i + 1) * row_len;
    const double* row_m = y + (i == 0 ? nx - 1 : i - 1) * row_len;
    // First and last column wrap round; everything between has its neighbours in place.
    auto edge = [&](std::size_t j, std::size_t jp, std::size_t jm) {
        const double q1 = row[2 * j], q2 = row[2 * j + 1];
        const double cubic = (q1 * q1 + q2 * q2) * c.c1;
        for (int m = 0; m < 2; ++m) {
            const std::size_t t = 2 * j + m;
            const double sum = ((row_p[t] + row_m[t]) + row[2 * jp + m]) + row[2 * jm + m];
            const double lap = (sum - 4.0 * row[t]) / c.dd;
            const double k = c.gamma * ((c.k_r * lap - c.a1 * row[t]) - row[t] * cubic);
            combine<S>(b, off + t, k);
        }
    };
    if (ny == 1) {
        edge(0, 0, 0);
        return;
    }
    edge(0, 1, ny - 1);
    if (exact_inverse) {
        interior_row<S, true>(row, row_p, row_m, c, 1.0 / c.dd, b, off, ny);
    } else {
        interior_row<S, false>(row, row_p, row_m, c, 1.0 / c.dd, b, off, ny);
    }
    edge(ny - 1, 0, ny - 2);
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
    const std::size_t nx = q.nx;
    const std::size_t ny = q.ny;
    work.acc.resize(size);
    work.stage_a.resize(size);
    work.stage_b.resize(size);
    if (size == 0) return;

    const RateCoefficients c = rate_coefficients(q, p);
    const double dt = p.dt;

    // Each stage reads its input field and writes, component by component, its share of the
    // final combination and the next stage's input Q + c k; k itself is never stored. The last
    // stage reads only its input's neighbours, so Q is updated in place.
    double* const qv = q.values.data();
    double* const acc = work.acc.data();
    double* const sa = work.stage_a.data();
    double* const sb = work.stage_b.data();
    const StageBuffers first{qv, acc, sa, 0.5 * dt};    // Q -> stage_a
    const StageBuffers second{qv, acc, sb, 0.5 * dt};   // stage_a -> stage_b
    const StageBuffers third{qv, acc, sa, dt};          // stage_b -> stage_a
    const StageBuffers fourth{qv, acc, nullptr, dt / 6.0};  // stage_a -> Q, in place
    const bool exact_inverse = has_exact_inverse(c.dd);

    // The four stages advance together down the grid, each two rows behind the one before,
    // so that a row is used again while it is still in cache. Stage s works through the rows
    // starting at row s - 4 (mod nx): row r of stage s needs rows r-1, r, r+1 of stage s-1,
    // which by then are done, the wrap-around included. Every row of every stage is computed
    // exactly once from the same inputs as in four whole-field sweeps; the order only decides
    // when. Two facts make the reuse safe: Q row r is overwritten by stage 4 only after the
    // last read of it (stage 1 reads it for rows r-1..r+1 at latest at time r+4, stage 4 writes
    // it at time r+6), and stage_a row r is overwritten by stage 3 in the same time step as,
    // but after, the last stage-2 read of it.
    auto row_of = [nx](std::size_t position, std::size_t start_back) {
        return (position + nx - start_back % nx) % nx;
    };
    for (std::size_t time = 0; time < nx + 6; ++time) {
        if (time < nx) stage_row<Stage::First>(qv, row_of(time, 3), nx, ny, c, exact_inverse, first);
        if (time >= 2 && time - 2 < nx) {
            stage_row<Stage::Middle>(sa, row_of(time - 2, 2), nx, ny, c, exact_inverse, second);
        }
        if (time >= 4 && time - 4 < nx) {
            stage_row<Stage::Middle>(sb, row_of(time - 4, 1), nx, ny, c, exact_inverse, third);
        }
        if (time >= 6) stage_row<Stage::Last>(sa, time - 6, nx, ny, c, exact_inverse, fourth);
    }

    if (noise.rng) add_noise(q, p, *noise.rng);
}

void dry_step(QField2D& q, const ActiveNematicParams& p, NoiseState& noise) {
    DryWorkspace work;
    dry_step(q, p, noise, work);
}

}  // namespace kestrane
