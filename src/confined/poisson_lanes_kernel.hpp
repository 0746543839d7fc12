// The lock-step conjugate gradient itself, included (inside an anonymous namespace) by the
// file of each instruction set, so that every copy is compiled for its own vectors. It calls
// no inline function of any library (only compiler builtins), so no copy built for a wider
// instruction set can stand in for a shared one. Requires <cstdint> and poisson_lanes.hpp.

// Eight lanes as one vector; a vertex holds P of them. Arithmetic is element-wise and each
// element is an ordinary IEEE operation; a lane that must not change is kept by selection,
// bit for bit.
typedef double Pack __attribute__((vector_size(8 * sizeof(double)), may_alias));
typedef std::int64_t Mask __attribute__((vector_size(8 * sizeof(double)), may_alias));

constexpr std::size_t P = kPoissonLanes / 8;
static_assert(P * 8 == kPoissonLanes && sizeof(LaneBlock) == P * sizeof(Pack));

inline bool any_of(const Mask* m) {
    bool any = false;
    for (std::size_t h = 0; h < P; ++h)
        for (std::size_t l = 0; l < 8; ++l) any = any || m[h][l] != 0;
    return any;
}

// out = A in, and in.out per lane (vertex i's vectors at [i P, i P + P)). The arrays are read
// through locals: a store through a vector may alias anything, so the compiler would reload
// them from the system each time.
inline void apply_operator(const LaneSystem& s, const Pack* in, Pack* out, Pack* dot) {
    const int* const outer = s.outer;
    const int* const inner = s.inner;
    const double* const values = s.values;
    const std::size_t n = s.n;
    const Pack zero{};
    Pack sum[P];
    for (std::size_t h = 0; h < P; ++h) sum[h] = zero;
    for (std::size_t i = 0; i < n; ++i) {
        Pack v[P];
        for (std::size_t h = 0; h < P; ++h) v[h] = zero;
        for (int k = outer[i]; k < outer[i + 1]; ++k) {
            const Pack* x = in + static_cast<std::size_t>(inner[k]) * P;
            for (std::size_t h = 0; h < P; ++h) v[h] += values[k] * x[h];
        }
        for (std::size_t h = 0; h < P; ++h) {
            out[i * P + h] = v[h];
            sum[h] += in[i * P + h] * v[h];
        }
    }
    for (std::size_t h = 0; h < P; ++h) dot[h] = sum[h];
}

// The factor's solve as the sparse triangular solves of the factor do it: forward by
// columns, skipping a column whose entry is exactly zero (per lane, as a lone solve does),
// then backward by rows of L^T.
inline void factor_solve(const LaneSystem& s, const Pack* r, Pack* y, Pack* z) {
    const std::size_t n = s.n;
    const int* const perm = s.perm;
    const int* const perm_inverse = s.perm_inverse;
    const std::size_t* const start = s.start;
    const int* const row = s.row;
    const double* const value = s.value;
    const double* const diagonal = s.diagonal;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t h = 0; h < P; ++h) y[static_cast<std::size_t>(perm[i]) * P + h] = r[i * P + h];
    for (std::size_t j = 0; j < n; ++j) {
        Mask take[P];
        Pack t[P];
        for (std::size_t h = 0; h < P; ++h) take[h] = y[j * P + h] != 0.0;
        if (!any_of(take)) continue;
        for (std::size_t h = 0; h < P; ++h) {
            t[h] = take[h] ? y[j * P + h] / diagonal[j] : y[j * P + h];
            y[j * P + h] = t[h];
        }
        const std::size_t end = start[j + 1];
        for (std::size_t k = start[j]; k < end; ++k) {
            Pack* yr = y + static_cast<std::size_t>(row[k]) * P;
            for (std::size_t h = 0; h < P; ++h) yr[h] = take[h] ? yr[h] - t[h] * value[k] : yr[h];
        }
    }
    for (std::size_t j = n; j-- > 0;) {
        Pack t[P];
        for (std::size_t h = 0; h < P; ++h) t[h] = y[j * P + h];
        const std::size_t end = start[j + 1];
        for (std::size_t k = start[j]; k < end; ++k) {
            const Pack* yr = y + static_cast<std::size_t>(row[k]) * P;
            for (std::size_t h = 0; h < P; ++h) t[h] -= value[k] * yr[h];
        }
        for (std::size_t h = 0; h < P; ++h) y[j * P + h] = t[h] / diagonal[j];
    }
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t h = 0; h < P; ++h) z[static_cast<std::size_t>(perm_inverse[i]) * P + h] = y[i * P + h];
}

inline void precondition(const LaneSystem& s, const Pack* r, Pack* y, Pack* z) {
    if (s.perm != nullptr) {
        factor_solve(s, r, y, z);
    } else {
        s.fallback(s.fallback_context, reinterpret_cast<const LaneBlock*>(r), reinterpret_cast<LaneBlock*>(z));
    }
}

void conjugate_gradient(const LaneSystem& s, const LaneBlock* b_blocks, LaneBlock* x_blocks, LaneBlock* work,
                        double tol) {
    const std::size_t n = s.n;
    const std::size_t m = n * P;  // vectors in a lane vector
    const Pack zero{};
    const Pack* b = reinterpret_cast<const Pack*>(b_blocks);
    Pack* x = reinterpret_cast<Pack*>(x_blocks);
    Pack* r = reinterpret_cast<Pack*>(work);
    Pack* z = r + m;
    Pack* p = z + m;
    Pack* q = p + m;
    Pack* y = q + m;

    // Per-lane sums run over the vertices in order: lane (h, l) sums entries [i P + h][l].
    auto lane_sums = [&](const Pack* u, const Pack* v, Pack* sum) {
        for (std::size_t h = 0; h < P; ++h) sum[h] = zero;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t h = 0; h < P; ++h) sum[h] += u[i * P + h] * v[i * P + h];
    };

    Pack bb[P], tol_abs[P];
    lane_sums(b, b, bb);
    for (std::size_t h = 0; h < P; ++h)
        for (std::size_t l = 0; l < 8; ++l) {
            const double norm = __builtin_sqrt(bb[h][l]);
            tol_abs[h][l] = tol * (norm < 1e-300 ? 1e-300 : norm);
        }

    Pack den[P], rr[P];
    apply_operator(s, x, q, den);
    for (std::size_t e = 0; e < m; ++e) r[e] = b[e] - q[e];
    lane_sums(r, r, rr);
    Mask live[P];
    for (std::size_t h = 0; h < P; ++h)
        for (std::size_t l = 0; l < 8; ++l) live[h][l] = __builtin_sqrt(rr[h][l]) > tol_abs[h][l] ? -1 : 0;
    std::size_t iterations[P][8] = {};
    const std::size_t cap = 10 * n + 100;
    if (any_of(live)) {
        precondition(s, r, y, z);
        for (std::size_t e = 0; e < m; ++e) p[e] = z[e];
        Pack rho[P];
        lane_sums(r, z, rho);
        while (true) {
            apply_operator(s, p, q, den);
            Pack alpha[P];
            for (std::size_t h = 0; h < P; ++h) {
                for (std::size_t l = 0; l < 8; ++l)
                    if (__builtin_fabs(den[h][l]) < 1e-300) live[h][l] = 0;
                alpha[h] = rho[h] / den[h];
                rr[h] = zero;
            }
            // A finished lane is left exactly as it is: updates are selected by `live`.
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t h = 0; h < P; ++h) {
                    const std::size_t e = i * P + h;
                    x[e] = live[h] ? x[e] + alpha[h] * p[e] : x[e];
                    r[e] = live[h] ? r[e] - alpha[h] * q[e] : r[e];
                    rr[h] += r[e] * r[e];
                }
            for (std::size_t h = 0; h < P; ++h)
                for (std::size_t l = 0; l < 8; ++l) {
                    if (live[h][l] == 0) continue;
                    ++iterations[h][l];
                    if (__builtin_sqrt(rr[h][l]) <= tol_abs[h][l] || iterations[h][l] >= cap) live[h][l] = 0;
                }
            if (!any_of(live)) break;
            precondition(s, r, y, z);
            Pack rho_next[P], beta[P];
            lane_sums(z, r, rho_next);
            for (std::size_t h = 0; h < P; ++h) beta[h] = rho_next[h] / rho[h];
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t h = 0; h < P; ++h) {
                    const std::size_t e = i * P + h;
                    p[e] = live[h] ? z[e] + beta[h] * p[e] : p[e];
                }
            for (std::size_t h = 0; h < P; ++h) rho[h] = live[h] ? rho_next[h] : rho[h];
        }
    }
    for (std::size_t k = 0; k < s.n_dirichlet; ++k)
        for (std::size_t h = 0; h < P; ++h) x[s.dirichlet[k] * P + h] = zero;
}
