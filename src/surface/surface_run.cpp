/*
 * Drives a full surface run: settings are checked, a domain, nematic and Stokes solver are built
 * on the mesh, and the field starts random. step alternates a flow solve from the current stress
 * with an explicit then implicit nematic update. It commits field, velocity cache, step count and
 * largest change together, then checks for blow-up. relax repeats the update without flow or step
 * counting. defects clusters raw charges and recentres each cluster on its depleted core; stats
 * gathers charge, defect counts, median order, speed and free energy.
 */
#include "surface/surface_run.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/format.hpp"

namespace kestrane {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A tenth of gamma / |a|; with gamma 100 and xi = 1 that is 0.1 * 100 / 16384, about 6.1e-4.
double default_dt(const SurfaceConstants& c) { return 0.1 * c.gamma / -c.a_landau; }

}  // namespace

std::optional<std::string> check_surface_settings(const SurfaceRunSettings& s) {
    // inf is accepted here and later gives zeta = 0.
    if (!(s.active_length > 0.0) || std::isnan(s.active_length))
        return "active_length must be positive (inf for a passive run)";
    if (!(std::isfinite(s.coherence_length) && s.coherence_length > 0.0))
        return "coherence_length must be positive and finite";
    if (s.dt && !(std::isfinite(*s.dt) && *s.dt > 0.0)) return "dt must be positive and finite";
    if (!(std::isfinite(s.friction) && s.friction >= 0.0)) return "friction must be finite and not negative";
    return std::nullopt;
}

Result<SurfaceRun, std::string> SurfaceRun::create(const SurfaceMesh& mesh, const SurfaceRunSettings& settings) {
    if (auto bad = check_surface_settings(settings)) return *bad;
    SharedSurface domain = make_surface_domain(mesh);
    const SurfaceConstants constants = SurfaceConstants::from_lengths(settings.active_length, settings.coherence_length);
    SurfaceRunSettings s = settings;
    // The chosen dt is written into the settings the run keeps, so they record the step actually
    // used.
    if (!s.dt) s.dt = default_dt(constants);
    SurfaceNematic nematic(domain, constants, *s.dt);
    SurfaceStokes stokes(domain, constants.eta, s.friction);
    return SurfaceRun(std::move(domain), std::move(nematic), std::move(stokes), std::move(s));
}

SurfaceRun::SurfaceRun(SharedSurface domain, SurfaceNematic nematic, SurfaceStokes stokes, SurfaceRunSettings settings)
    : domain_(std::move(domain)),
      nematic_(std::move(nematic)),
      stokes_(std::move(stokes)),
      settings_(std::move(settings)) {
    field_ = nematic_.random_field(settings_.seed);
}

std::vector<Point3> SurfaceRun::solve_flow(const SpinField& q) const {
    // Without flow the velocity is zero, one entry per vertex.
    if (!settings_.flow) return std::vector<Point3>(q.size(), {0.0, 0.0, 0.0});
    // With full_stress the passive elastic stress is added to the active one before the Stokes
    // solve.
    return stokes_.solve_force(nematic_.stress_force(q, settings_.full_stress)).velocity;
}

std::optional<SurfaceRunaway> SurfaceRun::step(std::uint64_t n, InterruptPoll poll) {
    // The poll's first call only starts its clock: made here, the check inside a step holds
    // from the first step on.
    if (n > 0) poll.between_steps();
    for (std::uint64_t k = 0; k < n; ++k) {
        if (k > 0) poll.between_steps(k);
        // The flow is solved from the field at the start of the step and then drives its advection
        // and alignment terms.
        std::vector<Point3> u = solve_flow(field_);
        poll.between_steps();
        // An empty velocity makes explicit_part skip the flow terms entirely.
        const SpinField star = nematic_.explicit_part(field_, settings_.flow ? u : std::vector<Point3>{});
        // The update goes into a copy, so field_ is untouched until the step completes.
        SpinField next = field_;
        const double worst = nematic_.implicit_update(next, star);
        // The step is whole only here: a stop above left the run as it was.
        field_ = std::move(next);
        // The cache holds the velocity that drove this step, solved from the field before the
        // update.
        velocity_cache_ = std::move(u);
        worst_dq_ = worst;
        ++n_steps_;
        // The step is counted before the check, so a runaway report names the step that blew up,
        // and the loop stops there.
        if (auto runaway = check_runaway()) return runaway;
    }
    return std::nullopt;
}

std::optional<SurfaceRunaway> SurfaceRun::check_runaway() const {
    const double s0 = nematic_.constants().s0();
    double s_max = -kInf;
    std::size_t worst = 0;
    for (std::size_t v = 0; v < field_.size(); ++v) {
        const double s = 2.0 * std::abs(field_[v]);
        // Written as !(s <= s_max) so that a NaN S counts as the largest and its vertex is
        // reported; the first vertex always replaces -inf.
        if (!(s <= s_max)) {
            s_max = s;
            worst = v;
        }
    }
    // The run passes while the largest change and the largest S are finite and S stays within 100
    // s0, about 141 with s0 = sqrt 2.
    if (std::isfinite(worst_dq_) && std::isfinite(s_max) && !(s_max > 100.0 * s0)) return std::nullopt;
    const Point3& x = mesh().complex.vertices[worst];
    return SurfaceRunaway{"the run went unstable at step " + std::to_string(n_steps_) + " (t = " +
                          format_fixed(time(), 4) + "): S reached " + format_exp(s_max, 3) +
                          " against an equilibrium s0 of " + format_fixed(s0, 4) + " at vertex " +
                          std::to_string(worst) + " (" + format_fixed(x[0], 3) + ", " + format_fixed(x[1], 3) +
                          ", " + format_fixed(x[2], 3) + "). Reduce dt."};
}

std::pair<std::uint64_t, double> SurfaceRun::relax(std::uint64_t n, double tol, InterruptPoll poll) {
    // Relaxation changes the field, so any cached velocity is stale.
    velocity_cache_.reset();
    double last = kInf;
    std::uint64_t done = 0;
    while (done < n) {
        if (done > 0) poll.between_steps(done);
        // No velocity is passed, so only bulk and elastic terms act; n_steps_ and worst_dq_ stay
        // as they were.
        const SpinField star = nematic_.explicit_part(field_, {});
        last = nematic_.implicit_update(field_, star);
        ++done;
        // A NaN change never compares below tol, so such a relaxation runs all n steps; with n = 0
        // the result is (0, inf).
        if (last < tol) break;
    }
    return {done, last};
}

void SurfaceRun::reset(std::uint64_t seed) {
    field_ = nematic_.random_field(seed);
    velocity_cache_.reset();
    n_steps_ = 0;
    worst_dq_ = 0.0;
}

void SurfaceRun::set_q(SpinField q) {
    if (q.size() != field_.size()) internal_failure("set_q with a field of another size");
    field_ = std::move(q);
    velocity_cache_.reset();
}

const std::vector<Point3>& SurfaceRun::velocity() {
    // Solved on first use after a change and kept until the field changes again.
    if (!velocity_cache_) velocity_cache_ = solve_flow(field_);
    return *velocity_cache_;
}

double SurfaceRun::default_merge() const {
    const SurfaceComplex& m = mesh().complex;
    double longest = 0.0;
    for (const auto& e : m.edges) {
        const Point3& a = m.vertices[e[0]];
        const Point3& b = m.vertices[e[1]];
        longest = std::max(longest, std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]));
    }
    // A longest edge of 0.2 merges defects closer than 0.3.
    return 1.5 * longest;
}

std::vector<SurfaceDefect> SurfaceRun::defects(std::optional<double> merge) const {
    const double limit = merge.value_or(default_merge());
    struct Cluster {
        Point3 sum;
        std::size_t count;
        std::int64_t charge;
        std::size_t triangle;
    };
    std::vector<Cluster> clusters;
    // Greedy clustering in the order surface_defects returns them. Each defect joins the first
    // cluster of the same sign whose running centroid lies within limit; otherwise it starts a new
    // cluster. Charges add up, and each cluster keeps its first triangle.
    for (const SurfaceDefect& d : surface_defects(*domain_, field_)) {
        bool joined = false;
        for (auto& c : clusters) {
            // Only defects of the same sign merge, so a positive and a negative defect never merge
            // however close they are.
            if ((c.charge > 0) != (d.charge > 0)) continue;
            const double n = static_cast<double>(c.count);
            const double dist = std::hypot(d.position[0] - c.sum[0] / n, d.position[1] - c.sum[1] / n,
                                           d.position[2] - c.sum[2] / n);
            if (dist < limit) {
                for (int i = 0; i < 3; ++i) c.sum[i] += d.position[i];
                ++c.count;
                c.charge += d.charge;
                joined = true;
                break;
            }
        }
        if (!joined) clusters.push_back({d.position, 1, d.charge, d.triangle});
    }
    std::vector<SurfaceDefect> out;
    for (const auto& c : clusters) {
        const double n = static_cast<double>(c.count);
        // The cluster centroid is only a starting point; core_centre moves it onto the depleted
        // core.
        out.push_back({core_centre({c.sum[0] / n, c.sum[1] / n, c.sum[2] / n}), c.charge, c.triangle});
    }
    return out;
}

// A charge sits in one triangle, so its centroid is only as good as the mesh; the core, where
// the order drops, spreads over several vertices. Its centre is the mean of the vertices within
// two coherence lengths weighted by (1 - S / s0)^2, put back on the surface through the
// tangent plane of the nearest vertex. Without a core in reach the point stays as it was.
Point3 SurfaceRun::core_centre(const Point3& near) const {
    const SurfaceComplex& m = mesh().complex;
    const double reach = 2.0 * settings_.coherence_length;
    const double s0 = nematic_.constants().s0();
    Point3 sum{0.0, 0.0, 0.0};
    double total = 0.0, closest = kInf;
    std::size_t nearest = 0;
    for (std::size_t v = 0; v < m.n_vertices(); ++v) {
        const Point3& x = m.vertices[v];
        // The nearest vertex is sought among all vertices, including those beyond reach, so a
        // tangent plane exists whenever some weight does.
        const double dist = std::hypot(x[0] - near[0], x[1] - near[1], x[2] - near[2]);
        if (dist < closest) {
            closest = dist;
            nearest = v;
        }
        if (dist >= reach) continue;
        // Depletion is 0 where S >= s0; S = s0/2 gives 0.5 and a weight of 0.25.
        const double depletion = std::max(0.0, 1.0 - 2.0 * std::abs(field_[v]) / s0);
        const double w = depletion * depletion;
        for (int i = 0; i < 3; ++i) sum[i] += w * x[i];
        total += w;
    }
    // With no depleted vertex within reach, the input point is returned unchanged.
    if (!(total > 0.0)) return near;
    Point3 centre{sum[0] / total, sum[1] / total, sum[2] / total};
    const Point3& n = domain_->connection.normal[nearest];
    const Point3& x = m.vertices[nearest];
    // Moves the centre along the nearest vertex's normal until (x - centre) . n = 0, putting it in
    // that vertex's tangent plane.
    const double lift = (x[0] - centre[0]) * n[0] + (x[1] - centre[1]) * n[1] + (x[2] - centre[2]) * n[2];
    for (int i = 0; i < 3; ++i) centre[i] += lift * n[i];
    return centre;
}

SurfaceRunStats SurfaceRun::stats() const {
    SurfaceRunStats s;
    s.step = n_steps_;
    s.time = time();
    std::int64_t total = 0;
    for (std::int64_t c : triangle_charges()) total += c;
    // Triangle charges count in halves, so a sum of 4 gives a total charge of 2.0.
    s.charge = 0.5 * static_cast<double>(total);
    for (const SurfaceDefect& d : defects(std::nullopt)) {
        if (d.charge > 0) ++s.n_plus;
        if (d.charge < 0) ++s.n_minus;
    }
    std::vector<double> order = order_of(field_);
    if (!order.empty()) {
        // Places NaN after every number, so the ordering stays strict weak and nth_element is well
        // defined even if some S is NaN.
        auto less = [](double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); };
        // For an even count this is the upper middle: with 6 vertices, index 3 of the sorted
        // order.
        auto mid = order.begin() + static_cast<std::ptrdiff_t>(order.size() / 2);
        std::nth_element(order.begin(), mid, order.end(), less);
        s.s_median = *mid;
    }
    // Speed comes only from a cached velocity; after reset, set_q or relax it keeps its default.
    if (velocity_cache_) {
        for (const auto& w : *velocity_cache_) s.speed_max = std::max(s.speed_max, std::hypot(w[0], w[1], w[2]));
    }
    s.worst_dq = worst_dq_;
    s.free_energy = nematic_.free_energy(field_);
    return s;
}

}  // namespace kestrane
