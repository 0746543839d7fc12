#include "grid2d/defect_scan.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/error.hpp"
#include "core/parallel.hpp"
#include "grid2d/scan_rows.hpp"

namespace kestrane {

namespace {

constexpr double half_pi = 1.5707963267948966;
constexpr double pi = 3.141592653589793;

void require_consistent(const QField2D& q) {
    if (q.values.size() != checked_mul(2, vertex_count(q.nx, q.ny))) {
        internal_failure("frames.len() must equal nx * ny");
    }
}

// ---------------------------------------------------------------------------------------
// Each frame is carried as its first axis (c, s), each transition as (C, S), the holonomy as
// (P, Q); scan_row_kernels.hpp shows that this is the arithmetic of the general 3 x 3 path
// (eigenframes, alignment, transitions, their product from the identity, the angle from the
// trace), bit for bit.
//
// In that path each later frame is aligned to the earlier frame as given, not as aligned
// itself. The scan keeps this reading whatever reading geo's loop_holonomy takes for the
// loops of other families: the two readings differ only where an alignment ties (a director
// turn of exactly a quarter turn), but there they can differ by a half turn.

// The widest row kernels this processor runs; all of them give the same bits.
const scan::ScanRows& scan_rows() {
    static const scan::ScanRows* const rows = [] {
        const scan::ScanRows* wide = scan::avx2_scan_rows();
        return wide != nullptr ? wide : &scan::portable_scan_rows();
    }();
    return *rows;
}

struct EdgeTurns {
    std::vector<double> c, s;
    explicit EdgeTurns(std::size_t n) : c(n), s(n) {}
};

// The four transitions of plaquette j, in loop order, as (C, S).
struct PlaquetteTurns {
    std::array<double, 4> c, s;
};

// The holonomy of a plaquette from its transitions, as the cosine row forms it: the general
// path's matrix, entry for entry (zeros may differ in sign).
Mat3 holonomy_of(const PlaquetteTurns& t) {
    double p = t.c[0];
    double q = t.s[0];
    for (int k = 1; k < 4; ++k) {
        const double np = p * t.c[k] - q * t.s[k];
        const double nq = p * t.s[k] + q * t.c[k];
        p = np;
        q = nq;
    }
    return {p, q, 0.0, -q, p, 0.0, 0.0, 0.0, 1.0};
}

// The turn of the loop about +z: the general path's step is atan2(T(1,0), T(0,0)) =
// atan2(-S, C), taken about each frame's third axis, which is +z here. (T(1,0) and -S can
// differ only as zeros of opposite sign, with C > 0 there, which changes no turn.)
int charge_sign_of(const PlaquetteTurns& t) {
    double turn = 0.0;
    for (int k = 0; k < 4; ++k) turn += std::atan2(-t.s[k], t.c[k]);
    return turn > -half_pi ? 1 : -1;
}

// Plaquettes whose cosine exceeds this bound have an angle below the threshold whatever the
// last-place errors of cos and acos (the margin is ten orders of magnitude above them, and
// |d acos / dc| >= 1), so they need no arccosine. A negative or NaN threshold skips nothing;
// a NaN cosine is never above the bound.
double skip_bound(double threshold) {
    if (!(threshold >= 0.0)) return std::numeric_limits<double>::infinity();
    return std::cos(std::min(threshold, pi)) + 1e-6;
}

double angle_of(double c) {
    // As holonomy_angle: written out so that a NaN falls through untouched.
    if (c < -1.0) {
        c = -1.0;
    } else if (c > 1.0) {
        c = 1.0;
    }
    return std::acos(c);
}

// The transitions and cosine of plaquette (i, j) on their own, from its four corners, for a
// plaquette met alone. The same kernels run on the same values, so the bits are those of the
// row path (the directly computed transition of a reversed edge is the row path's with S
// negated, which is exact).
struct LonePlaquette {
    PlaquetteTurns turns;
    double cosine;
};

LonePlaquette lone_plaquette(const scan::ScanRows& rows, const QField2D& q, std::uint64_t i,
                             std::uint64_t j) {
    const std::size_t ny = q.ny;
    const std::size_t i1 = (i + 1) % q.nx;
    const std::size_t j1 = (j + 1) % ny;
    const std::size_t corners[4] = {i * ny + j, i1 * ny + j, i1 * ny + j1, i * ny + j1};
    double qs[10], c[5], s[5];
    for (int k = 0; k < 4; ++k) {
        qs[2 * k] = q.values[2 * corners[k]];
        qs[2 * k + 1] = q.values[2 * corners[k] + 1];
    }
    rows.axes(qs, 4, c, s);
    c[4] = c[0];
    s[4] = s[0];
    LonePlaquette out;
    rows.edges(c, s, c + 1, s + 1, 4, out.turns.c.data(), out.turns.s.data());
    // The cosine row reads the last two transitions as reversed edges.
    const double dc[2] = {out.turns.c[0], out.turns.c[2]};
    const double ds[2] = {out.turns.s[0], -out.turns.s[2]};
    const double r1c = out.turns.c[1], r1s = out.turns.s[1];
    const double r0c = out.turns.c[3], r0s = -out.turns.s[3];
    rows.cosines(dc, ds, &r1c, &r1s, &r0c, &r0s, 1, &out.cosine);
    return out;
}

// Smooth plaquettes (all four edges acute, see AcuteRow) have a holonomy angle below 1e-6:
// the director turns by less than 0.74 per edge, so the turns round the loop sum to zero,
// and the computed cosine is 1 within 1e-13. Under a threshold of at least this they are
// left out without computing anything more; other plaquettes are computed row by row, or
// one by one where a row has few.
constexpr double smooth_threshold = 1e-3;

// Calls found(i, j, angle, turns) for every detected plaquette of the rows i in
// [i_begin, i_end), in scan order: i outer, j inner, the plaquettes closing across the seams
// included (plaquette (nx - 1, j) spans rows nx - 1 and 0, plaquette (i, ny - 1) columns
// ny - 1 and 0). A defect on a seam counts like any other, so the counts do not depend on
// where the box starts. Every plaquette's figures come from its four corners alone, by the
// same kernels whichever rows the call covers, so a scan in several calls finds the bits of
// one. The grid has at least two vertices in each direction.
template <class Found>
void scan_plaquette_rows(const QField2D& q, double threshold, std::uint64_t i_begin,
                         std::uint64_t i_end, Found&& found) {

    // Two rows of director axes at a time, each computed once for the four plaquettes that
    // share it, and each edge's transition once for the two plaquettes that share it; the
    // scan needs no per-vertex storage of the whole grid. Every per-column array carries one
    // entry more than the row has, a copy of its first: column ny - 1 then closes across the
    // seam through the same kernels as every other column, so its bits are theirs.
    const scan::ScanRows& rows = scan_rows();
    const std::size_t ny = q.ny;
    std::vector<double> c0(ny + 1), s0(ny + 1), c1(ny + 1), s1(ny + 1), cosines(ny);
    EdgeTurns down(ny + 1), row0(ny), row1(ny);
    std::vector<unsigned char> across(ny + 1), along0(ny), along1(ny), smooth(ny, 0);
    const double* values = q.values.data();
    const auto row_values = [&](std::uint64_t i) { return values + 2 * (i % q.nx) * ny; };
    const auto axes = [&](std::uint64_t i, std::vector<double>& c, std::vector<double>& s) {
        rows.axes(row_values(i), ny, c.data(), s.data());
        c[ny] = c[0];
        s[ny] = s[0];
    };
    const auto along = [&](const double* r, unsigned char* acute) {
        rows.acute(r, r + 2, ny - 1, acute);
        rows.acute(r + 2 * (ny - 1), r, 1, acute + ny - 1);
    };
    const double bound = skip_bound(threshold);
    const bool prefilter = threshold >= smooth_threshold;

    const auto report = [&](std::uint64_t i, std::size_t j, double cosine, const PlaquetteTurns& t) {
        if (cosine > bound) return;
        const double angle = angle_of(cosine);
        if (threshold < angle) found(i, j, angle, t);
    };

    // Row i's axes and along-row transitions are made only when a row pair needs them.
    bool have_row0 = false;
    if (prefilter) along(row_values(i_begin), along1.data());
    for (std::uint64_t i = i_begin; i < i_end; ++i) {
        std::size_t rough = ny;
        if (prefilter) {
            const double* r0 = row_values(i);
            const double* r1 = row_values(i + 1);
            along0.swap(along1);
            rows.acute(r0, r1, ny, across.data());
            across[ny] = across[0];
            along(r1, along1.data());
            rough = 0;
            for (std::size_t j = 0; j < ny; ++j) {
                smooth[j] = across[j] & across[j + 1] & along0[j] & along1[j];
                rough += !smooth[j];
            }
        }
        if (8 * rough <= ny) {
            // Few plaquettes to compute: one by one.
            for (std::size_t j = 0; j < ny; ++j) {
                if (smooth[j]) continue;
                const LonePlaquette p = lone_plaquette(rows, q, i, j);
                report(i, j, p.cosine, p.turns);
            }
            have_row0 = false;
            continue;
        }
        if (!have_row0) {
            axes(i, c0, s0);
            rows.edges(c0.data(), s0.data(), c0.data() + 1, s0.data() + 1, ny, row0.c.data(),
                       row0.s.data());
        }
        axes(i + 1, c1, s1);
        rows.edges(c0.data(), s0.data(), c1.data(), s1.data(), ny, down.c.data(), down.s.data());
        down.c[ny] = down.c[0];
        down.s[ny] = down.s[0];
        rows.edges(c1.data(), s1.data(), c1.data() + 1, s1.data() + 1, ny, row1.c.data(),
                   row1.s.data());
        rows.cosines(down.c.data(), down.s.data(), row1.c.data(), row1.s.data(), row0.c.data(),
                     row0.s.data(), ny, cosines.data());
        for (std::size_t j = 0; j < ny; ++j) {
            if (smooth[j]) continue;
            const PlaquetteTurns turns = {
                {down.c[j], row1.c[j], down.c[j + 1], row0.c[j]},
                {down.s[j], row1.s[j], -down.s[j + 1], -row0.s[j]},
            };
            report(i, j, cosines[j], turns);
        }
        c0.swap(c1);
        s0.swap(s1);
        std::swap(row0, row1);
        have_row0 = true;
    }
}

// What scanning one vertex costs, roughly: it decides how many threads a scan wakes.
constexpr double kNsPerVertex = 3.0;

// How many runs of consecutive rows a scan of q is shared in: one without threads, else a
// few a thread, so that one held up by the scheduler delays the scan little. None for a grid
// without plaquettes.
std::size_t scan_runs(const QField2D& q) {
    require_consistent(q);
    if (q.nx < 2 || q.ny < 2) return 0;
    const std::size_t threads = threads_worth(q.nx, kNsPerVertex * static_cast<double>(q.ny));
    return threads > 1 ? std::min<std::size_t>(q.nx, 4 * threads) : 1;
}

// scan(run, i_begin, i_end) for each of `count` runs covering the rows, in any order and
// concurrently.
template <class Scan>
void scan_in_runs(const QField2D& q, std::size_t count, Scan&& scan) {
    const double run_ns = kNsPerVertex * static_cast<double>(q.nx * q.ny) / static_cast<double>(count);
    parallel_for(count, run_ns, [&](std::size_t first, std::size_t end) {
        for (std::size_t r = first; r < end; ++r) scan(r, r * q.nx / count, (r + 1) * q.nx / count);
    });
}

}  // namespace

std::vector<Detection> scan_defects(const QField2D& q, double threshold) {
    const std::size_t runs = scan_runs(q);
    std::vector<std::vector<Detection>> found(runs);
    scan_in_runs(q, runs, [&](std::size_t r, std::uint64_t begin, std::uint64_t end) {
        scan_plaquette_rows(q, threshold, begin, end,
                            [&](std::uint64_t i, std::uint64_t j, double angle, const PlaquetteTurns& t) {
                                found[r].push_back(Detection{i, j, holonomy_of(t), angle, charge_sign_of(t)});
                            });
    });
    if (runs == 1) return std::move(found[0]);
    std::vector<Detection> detections;
    for (const auto& run : found) detections.insert(detections.end(), run.begin(), run.end());
    return detections;
}

DefectCounts count_defects(const QField2D& q, double threshold) {
    std::vector<DefectCounts> counted(scan_runs(q));
    scan_in_runs(q, counted.size(), [&](std::size_t r, std::uint64_t begin, std::uint64_t end) {
        DefectCounts& counts = counted[r];
        scan_plaquette_rows(q, threshold, begin, end,
                            [&](std::uint64_t, std::uint64_t, double, const PlaquetteTurns& t) {
                                ++counts.n_defects;
                                if (charge_sign_of(t) > 0) {
                                    ++counts.n_plus;
                                } else {
                                    ++counts.n_minus;
                                }
                            });
    });
    DefectCounts total;
    for (const DefectCounts& c : counted) {
        total.n_defects += c.n_defects;
        total.n_plus += c.n_plus;
        total.n_minus += c.n_minus;
    }
    return total;
}

}  // namespace kestrane
