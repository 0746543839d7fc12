// The lock-step conjugate gradient itself, included (inside an anonymous namespace) by the
// file of each instruction set, so that every copy is compiled for its own vectors. It calls
// no inline function of any library (only compiler builtins), so no copy built for a wider
// instruction set can stand in for a shared one. Requires <cstdint> and poisson_lanes.hpp.

// The lanes of one vertex as one vector. Arithmetic is element-wise and each element is an
// ordinary IEEE operation; a lane that must not change is kept by selection, bit for bit.
typedef double Pack __attribute__((vector_size(kPoissonLanes * sizeof(double)), may_alias));
typedef std::int64_t Mask __attribute__((vector_size(kPoissonLanes * sizeof(double)), may_alias));

constexpr std::size_t W = kPoissonLanes;

inline bool any_of(const Mask& m) {
    bool any = false;
    for (std::size_t l = 0; l < W; ++l) any = any || m[l] != 0;
    return any;
}

// out = A in, and in.out per lane.
inline void apply_operator(const LaneSystem& s, const Pack* in, Pack* out, Pack& dot) {
    const Pack zero{};
    dot = zero;
    for (std::size_t i = 0; i < s.n; ++i) {
        Pack v = zero;
        for (int k = s.outer[i]; k < s.outer[i + 1]; ++k) v += s.values[k] * in[static_cast<std::size_t>(s.inner[k])];
        out[i] = v;
        dot += in[i] * v;
    }
}

// The factor's solve as the sparse triangular solves of the factor do it: forward by
// columns, skipping a column whose entry is exactly zero (per lane, as a lone solve does),
// then backward by rows of L^T.
inline void factor_solve(const LaneSystem& s, const Pack* r, Pack* y, Pack* z) {
    const std::size_t n = s.n;
    for (std::size_t i = 0; i < n; ++i) y[static_cast<std::size_t>(s.perm[i])] = r[i];
    for (std::size_t j = 0; j < n; ++j) {
        const Mask take = y[j] != 0.0;
        if (!any_of(take)) continue;
        const Pack t = take ? y[j] / s.diagonal[j] : y[j];
        y[j] = t;
        for (std::size_t k = s.start[j]; k < s.start[j + 1]; ++k) {
            Pack& yr = y[static_cast<std::size_t>(s.row[k])];
            yr = take ? yr - t * s.value[k] : yr;
        }
    }
    for (std::size_t j = n; j-- > 0;) {
        Pack t = y[j];
        for (std::size_t k = s.start[j]; k < s.start[j + 1]; ++k) t -= s.value[k] * y[static_cast<std::size_t>(s.row[k])];
        y[j] = t / s.diagonal[j];
    }
    for (std::size_t i = 0; i < n; ++i) z[static_cast<std::size_t>(s.perm_inverse[i])] = y[i];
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
    const Pack zero{};
    const Pack* b = reinterpret_cast<const Pack*>(b_blocks);
    Pack* x = reinterpret_cast<Pack*>(x_blocks);
    Pack* r = reinterpret_cast<Pack*>(work);
    Pack* z = r + n;
    Pack* p = z + n;
    Pack* q = p + n;
    Pack* y = q + n;

    Pack bb = zero;
    for (std::size_t i = 0; i < n; ++i) bb += b[i] * b[i];
    Pack tol_abs;
    for (std::size_t l = 0; l < W; ++l) {
        const double norm = __builtin_sqrt(bb[l]);
        tol_abs[l] = tol * (norm < 1e-300 ? 1e-300 : norm);
    }

    Pack den;
    apply_operator(s, x, q, den);
    Pack rr = zero;
    for (std::size_t i = 0; i < n; ++i) {
        r[i] = b[i] - q[i];
        rr += r[i] * r[i];
    }
    Mask live;
    for (std::size_t l = 0; l < W; ++l) live[l] = __builtin_sqrt(rr[l]) > tol_abs[l] ? -1 : 0;
    std::size_t iterations[W] = {};
    const std::size_t cap = 10 * n + 100;
    if (any_of(live)) {
        precondition(s, r, y, z);
        for (std::size_t i = 0; i < n; ++i) p[i] = z[i];
        Pack rho = zero;
        for (std::size_t i = 0; i < n; ++i) rho += r[i] * z[i];
        while (true) {
            apply_operator(s, p, q, den);
            for (std::size_t l = 0; l < W; ++l)
                if (__builtin_fabs(den[l]) < 1e-300) live[l] = 0;
            // A finished lane is left exactly as it is: updates are selected by `live`.
            const Pack alpha = rho / den;
            rr = zero;
            for (std::size_t i = 0; i < n; ++i) {
                x[i] = live ? x[i] + alpha * p[i] : x[i];
                r[i] = live ? r[i] - alpha * q[i] : r[i];
                rr += r[i] * r[i];
            }
            for (std::size_t l = 0; l < W; ++l) {
                if (live[l] == 0) continue;
                ++iterations[l];
                if (__builtin_sqrt(rr[l]) <= tol_abs[l] || iterations[l] >= cap) live[l] = 0;
            }
            if (!any_of(live)) break;
            precondition(s, r, y, z);
            Pack rho_next = zero;
            for (std::size_t i = 0; i < n; ++i) rho_next += z[i] * r[i];
            const Pack beta = rho_next / rho;
            for (std::size_t i = 0; i < n; ++i) p[i] = live ? z[i] + beta * p[i] : p[i];
            rho = live ? rho_next : rho;
        }
    }
    for (std::size_t k = 0; k < s.n_dirichlet; ++k) x[s.dirichlet[k]] = zero;
}
